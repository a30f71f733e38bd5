// The spooler on Windows: winspool. A RAW job is one document of one page; whatever happens,
// a started document is ended and an opened printer closed, in that order. Every error code is
// read on this thread, right after the call that failed and before any clean-up runs.

#ifdef _WIN32

#include "station/platform/PrintSpooler.h"

#include <string>
#include <vector>

#include <windows.h>
#include <winspool.h>

namespace station {

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

[[noreturn]] void fail(const QString &text)
{
    throw SpoolerError(text.toStdString());
}

[[noreturn]] void failNotStarted(const QString &text)
{
    throw SpoolerJobNotStartedError(text.toStdString());
}

QString lastErrorText()
{
    return QString::number(static_cast<qulonglong>(GetLastError()));
}

class PrinterHandle
{
public:
    explicit PrinterHandle(HANDLE handle) : m_handle(handle) {}
    ~PrinterHandle() { ClosePrinter(m_handle); }
    PrinterHandle(const PrinterHandle &) = delete;
    PrinterHandle &operator=(const PrinterHandle &) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

class StartedDocument
{
public:
    explicit StartedDocument(HANDLE handle) : m_handle(handle) {}
    ~StartedDocument() { EndDocPrinter(m_handle); }
    StartedDocument(const StartedDocument &) = delete;
    StartedDocument &operator=(const StartedDocument &) = delete;

private:
    HANDLE m_handle;
};

// Whether the printer is paused in the spooler; a printer that cannot tell counts as printing.
bool isPaused(HANDLE printer)
{
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W))
        return false;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        return false;
    return (reinterpret_cast<const PRINTER_INFO_2W *>(buffer.data())->Status &
            PRINTER_STATUS_PAUSED) != 0;
}

} // namespace

// winspool's calls take no time-out: the bound is not applied here.
SpooledJob spoolRawJob(const QString &printerName, const QString &documentName,
                       const QByteArray &bytes, std::chrono::milliseconds /*bound*/)
{
    std::wstring name = wide(printerName);
    std::wstring document = wide(documentName);
    std::wstring dataType = L"RAW";
    std::vector<BYTE> buffer(bytes.begin(), bytes.end());

    HANDLE raw = nullptr;
    if (!OpenPrinterW(name.data(), &raw, nullptr))
        failNotStarted(QStringLiteral("找不到打印机「%1」(%2)").arg(printerName, lastErrorText()));
    PrinterHandle printer(raw);
    // A paused printer still takes the job and holds it.
    const bool paused = isPaused(printer.get());

    DOC_INFO_1W info{};
    info.pDocName = document.data();
    info.pOutputFile = nullptr;
    info.pDatatype = dataType.data();
    if (StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&info)) == 0)
        failNotStarted(
            QStringLiteral("打印机「%1」无法开始打印(%2)").arg(printerName, lastErrorText()));
    StartedDocument started(printer.get());

    StartPagePrinter(printer.get());
    DWORD written = 0;
    const BOOL ok =
        WritePrinter(printer.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &written);
    EndPagePrinter(printer.get());
    if (!ok || written != buffer.size())
        fail(QStringLiteral("打印机「%1」写入失败(%2)").arg(printerName, lastErrorText()));
    return SpooledJob{paused};
}

QString spoolerPrinterKindLabel()
{
    return QStringLiteral("Windows 打印机");
}

QString spoolerPrinterPrefix()
{
    return QStringLiteral("Windows");
}

QStringList installedPrinterNames(std::chrono::milliseconds /*bound*/)
{
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);
    QStringList names;
    if (needed == 0)
        return names;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &returned))
        return names;
    const auto *entries = reinterpret_cast<const PRINTER_INFO_4W *>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (!entries[i].pPrinterName)
            throw SpoolerError("打印机列表中有一项没有名称");
        names.append(QString::fromWCharArray(entries[i].pPrinterName));
    }
    return names;
}

} // namespace station

#endif
