/*
 * Runs openssl step by step to fill a temporary folder with keys and certificates, and hands out
 * their paths. The constructor does all the work: a CA is made first, then issue() signs
 * certificates with it, and run() carries out each command and folds its result into ok(). The
 * files last as long as the object, and sharedTlsTestCerts() keeps one until the program ends.
 */
#pragma once

// A test CA with a server certificate for 127.0.0.1 and a client certificate, all made with the
// openssl command in a temporary folder when a test needs them.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace station::test {

class TlsTestCerts
{
public:
    TlsTestCerts()
    {
        EXPECT_TRUE(m_dir.isValid());
        // With -x509, req writes a self-signed certificate instead of a request. This must come
        // before the issue() calls, which read ca.pem and ca.key; -nodes leaves the key without a
        // passphrase, so nothing prompts for one.
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out",
             path("ca.pem"), "-days", "2", "-subj", "/CN=Station Test CA"});
        // Clients that connect by address match it against the IP entry of subjectAltName, so the
        // common name alone would not do.
        issue("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost");
        issue("client", "/CN=Station Test Client", "extendedKeyUsage=clientAuth");
        // A client certificate of the same CA for another tax id than the issuer's.
        issue("other-tax-id", "/CN=B99999999 Otra Empresa SL", "extendedKeyUsage=clientAuth");
        // A client certificate of a CA the servers do not know.
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("stranger-ca.key"),
             "-out", path("stranger-ca.pem"), "-days", "2", "-subj", "/CN=Stranger CA"});
        // Same subject and usage as the "client" certificate, so only the signing CA tells the two
        // apart.
        issue("stranger", "/CN=Station Test Client", "extendedKeyUsage=clientAuth", "stranger-ca");
        // A client certificate that signs itself.
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("self.key"), "-out",
             path("self.pem"), "-days", "2", "-subj", "/CN=Station Test Client", "-addext",
             "extendedKeyUsage=clientAuth"});
    }

    QString caFile() const { return path("ca.pem"); }
    QString serverCertFile() const { return path("server.pem"); }
    QString serverKeyFile() const { return path("server.key"); }
    QString clientCertFile() const { return path("client.pem"); }
    QString clientKeyFile() const { return path("client.key"); }
    QString otherTaxIdClientCertFile() const { return path("other-tax-id.pem"); }
    QString otherTaxIdClientKeyFile() const { return path("other-tax-id.key"); }
    QString strangerClientCertFile() const { return path("stranger.pem"); }
    QString strangerClientKeyFile() const { return path("stranger.key"); }
    QString strangerCaFile() const { return path("stranger-ca.pem"); }
    QString selfSignedClientCertFile() const { return path("self.pem"); }
    QString selfSignedClientKeyFile() const { return path("self.key"); }
    bool ok() const { return m_ok; }

private:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Makes a key and a signing request, then has the CA sign the request. The name becomes the
    // file stem: "client" gives client.key, client.csr and client.pem. The CA's own files must
    // already be there.
    void issue(const char *name, const char *subject, const char *extension, const char *ca = "ca")
    {
        const QString caBase = QString::fromLatin1(ca);
        const QString base = QString::fromLatin1(name);
        const QString ext = path("ext.cnf");
        QFile f(ext);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray(extension) + "\n");
        // Closing flushes the line to disk before openssl reads it. Each call overwrites the same
        // ext.cnf, which works because run() waits for its command to end.
        f.close();
        run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir.filePath(base + ".key"),
             "-out", m_dir.filePath(base + ".csr"), "-subj", QString::fromLatin1(subject)});
        // The extension is given here, at signing, since x509 does not copy extensions from the
        // request by default.
        run({"x509", "-req", "-in", m_dir.filePath(base + ".csr"), "-CA",
             m_dir.filePath(caBase + ".pem"), "-CAkey", m_dir.filePath(caBase + ".key"),
             "-CAcreateserial", "-out", m_dir.filePath(base + ".pem"), "-days", "2", "-extfile",
             ext});
    }

    void run(const QStringList &args)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        // Waits up to 60 seconds; a command that cannot start also gives false, and then the exit
        // status is not looked at.
        const bool finished = openssl.waitForFinished(60000);
        const bool good =
            finished && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
        EXPECT_TRUE(good) << "openssl " << args.join(' ').toStdString() << ": "
                          << openssl.readAllStandardError().toStdString();
        // One failure keeps this false for good, while the remaining commands still run.
        m_ok = m_ok && good;
    }

    QTemporaryDir m_dir;
    bool m_ok = true;
};

// One set for the whole test program: making the keys is the slow part.
inline const TlsTestCerts &sharedTlsTestCerts()
{
    // Made on the first call, so a program that never asks runs no openssl. The tests share these
    // files and should leave them unchanged.
    static TlsTestCerts certs;
    return certs;
}

} // namespace station::test
