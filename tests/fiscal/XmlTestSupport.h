/*
 * Turns a request's text into a libxml2 tree, reads values from it by XPath and checks its
 * registration element against an XSD file. A test keeps the XmlDocPtr from parseXml alive and
 * passes the raw pointer to the other functions, which read the tree without owning it. Parsing
 * and validation both first install a process-wide entity loader, and the loader it replaces stays
 * in a shared variable to do the actual reading.
 */
#pragma once

// libxml2 for the tests of the registration document: parsing without any network access,
// XPath look-ups with the document's prefixes, and validation against the agency's schema.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace station::test {

// XPath compares namespace URIs, not prefixes: if one of these differs from the document's by a
// character, look-ups select nothing instead of failing.
inline const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline const char *kLrNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/"
    "aeat/tike/cont/ws/SuministroLR.xsd";
inline const char *kSfNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/"
    "aeat/tike/cont/ws/SuministroInformacion.xsd";

// Null until useLocalOnlyLoader has run, so it also marks whether the loader is installed.
inline xmlExternalEntityLoader defaultEntityLoader = nullptr;

// Only local files may be loaded: the schema's DTD reference on the web is never fetched.
inline xmlParserInputPtr localOnlyLoader(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    const std::string u = url ? url : "";
    if (u.find("://") != std::string::npos && u.rfind("file://", 0) != 0)
        return nullptr;
    return defaultEntityLoader(url, id, ctxt);
}

inline void useLocalOnlyLoader()
{
    // A second installation would save localOnlyLoader as its own fallback, and it would then call
    // itself without end.
    if (defaultEntityLoader)
        return;
    xmlInitParser();
    defaultEntityLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(localOnlyLoader);
}

struct XmlDocFree
{
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

inline XmlDocPtr parseXml(const QString &text)
{
    useLocalOnlyLoader();
    const QByteArray utf8 = text.toUtf8();
    // Malformed text gives a null pointer with no message printed, so the caller has to check the
    // result.
    return XmlDocPtr(xmlReadMemory(utf8.constData(), static_cast<int>(utf8.size()), "document.xml",
                                   nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// The text content of every node the expression selects, in document order.
inline std::vector<QString> xpathTexts(xmlDoc *doc, const char *expression)
{
    std::vector<QString> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "soapenv", BAD_CAST kSoapNs);
    xmlXPathRegisterNs(ctx, BAD_CAST "sfLR", BAD_CAST kLrNs);
    xmlXPathRegisterNs(ctx, BAD_CAST "sf", BAD_CAST kSfNs);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, ctx);
    // An expression that yields a number or string, such as count(//sf:X), has no node set and
    // gives an empty vector, as does one that does not compile.
    if (result && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar *content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.push_back(QString::fromUtf8(reinterpret_cast<const char *>(content)));
            xmlFree(content);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

inline std::optional<QString> xpathText(xmlDoc *doc, const char *expression)
{
    auto all = xpathTexts(doc, expression);
    // No match and several matches both give nullopt; a single empty element gives an empty
    // string.
    if (all.size() != 1)
        return std::nullopt;
    return all.front();
}

// Validates the RegFactuSistemaFacturacion element of a request against SuministroLR.xsd;
// gives the schema's complaints, empty when the element is valid.
inline std::string validateRegistration(xmlDoc *doc, const std::string &schemaPath)
{
    useLocalOnlyLoader();
    std::string errors;
    auto collect = [](void *sink, xmlErrorPtr error) {
        auto *s = static_cast<std::string *>(sink);
        *s += error->message ? error->message : "?";
    };
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(schemaPath.c_str());
    // The plus turns the captureless lambda into the plain function pointer libxml2 takes, so the
    // string travels as the sink argument.
    xmlSchemaSetParserStructuredErrors(parser, +collect, &errors);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (!schema)
        return "schema did not load: " + errors;

    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "sfLR", BAD_CAST kLrNs);
    xmlXPathObjectPtr found =
        xmlXPathEvalExpression(BAD_CAST "//sfLR:RegFactuSistemaFacturacion", ctx);
    xmlNodePtr element = (found && found->nodesetval && found->nodesetval->nodeNr == 1)
                             ? found->nodesetval->nodeTab[0]
                             : nullptr;
    if (!element) {
        errors = "no RegFactuSistemaFacturacion element";
    } else {
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(valid, +collect, &errors);
        // Only this element's subtree is checked, so the SOAP envelope around it need not be in
        // the schema.
        const int rc = xmlSchemaValidateOneElement(valid, element);
        // An empty result means valid, so a failure that reported no message still needs a text,
        // for instance "invalid (-1)".
        if (rc != 0 && errors.empty())
            errors = "invalid (" + std::to_string(rc) + ")";
        xmlSchemaFreeValidCtxt(valid);
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(ctx);
    xmlSchemaFree(schema);
    return errors;
}

} // namespace station::test
