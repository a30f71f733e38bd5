/*
 * Checks the fiscal record store against a real database: what it writes for a sale, how it
 * numbers and chains records, which ones it offers for sending, and how an answer changes them.
 * Tests write through the store and then read the row back by plain SQL, so the stored text is
 * checked as well as the returned object. The fixture supplies the store, the database and a clock
 * that moves only when a test moves it, which is why times and hashes can be compared exactly. The
 * store creates or upgrades its table on first use, so several tests prepare the database before
 * their first call to it.
 */
#include "FiscalTestSupport.h"
#include "XmlTestSupport.h"

#include "station/core/Errors.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VerifactuRecord.h"

#include "tests/support/TaskSupport.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;

namespace {

// The breakdown the fixture's ticket gives: 1000 + 100 = 1100 at 10 % and 1000 + 210 = 1210 at 21
// %, so net 2000, tax 310 and gross 2310 in the tests below. The text is part of the hashed
// record, so key order and spacing count.
constexpr const char *kBreakdown =
    "[{\"rate\":10,\"baseCents\":1000,\"taxCents\":100,\"grossCents\":1100},"
    "{\"rate\":21,\"baseCents\":1000,\"taxCents\":210,\"grossCents\":1210}]";

// The helpers ask the table itself and not the store, so a wrong value cannot be hidden by the way
// the store reads it back.
class FiscalRecordStoreTest : public FiscalDatabaseFixture
{
protected:
    // One column of the record's row as text; none for NULL.
    std::optional<QString> column(const QString &id, const char *name)
    {
        // A column name cannot be bound as a parameter, so it is joined into the statement; the
        // callers pass literals. The id is bound.
        Statement row = database->posDb->prepare(std::string("SELECT ") + name +
                                                 " FROM kavFiscalRecord WHERE id = ?");
        row.bindAll(id);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that has one to return.
        EXPECT_TRUE(row.step()) << id.toStdString();
        return row.textAt(0);
    }
    int rowCount()
    {
        // Preparing fails while the table does not exist, so the store must have been used before.
        // COUNT(*) yields one row even for an empty table, hence the unchecked step.
        Statement row = database->posDb->prepare("SELECT COUNT(*) FROM kavFiscalRecord");
        row.step();
        return static_cast<int>(*row.int64At(0));
    }
};

TEST(LocalRecordHashTest, IsFnv1a64InSixteenLowerCaseDigits)
{
    // Published FNV-1a test vectors.
    EXPECT_EQ(localRecordHash(QString()), QStringLiteral("cbf29ce484222325"));
    // One round of the hash: the offset basis, which is the result for the empty text above, XOR
    // the byte 0x61, then times the FNV prime modulo 2^64.
    EXPECT_EQ(localRecordHash(QStringLiteral("a")), QStringLiteral("af63dc4c8601ec8c"));
    EXPECT_EQ(localRecordHash(QStringLiteral("foobar")), QStringLiteral("85944171f73967e8"));
    // Some of these hashes start with a zero digit, which must be kept.
    bool sawLeadingZero = false;
    // About one hash in sixteen starts with a zero, so 400 inputs give some 25 of them. The inputs
    // are fixed, so the result is the same at each run.
    for (int i = 0; i < 400; ++i) {
        const QString hash = localRecordHash(QStringLiteral("r%1").arg(i));
        // A number printed without padding would have 15 digits or fewer here.
        EXPECT_EQ(hash.size(), 16);
        sawLeadingZero = sawLeadingZero || hash.startsWith(QLatin1Char('0'));
    }
    EXPECT_TRUE(sawLeadingZero);
}

TEST_F(FiscalRecordStoreTest, LocalRecordStaysOnTheStation)
{
    // The three values that tell records apart differ on purpose: sale id "7", ticket number 7 and
    // user 880001. The record id is derived from the sale id, "F-" + "7".
    const FiscalRecord record =
        store->createFiscalRecord(saleTicket(QStringLiteral("7"), 7), localSettings(), 880001);
    EXPECT_EQ(record.id, QStringLiteral("F-7"));
    EXPECT_EQ(record.saleId, QStringLiteral("7"));
    EXPECT_EQ(record.status, FiscalRecordStatus::localOnly);
    EXPECT_EQ(record.series, QStringLiteral("T"));
    EXPECT_EQ(record.seq, 1);
    // The hashed text joins id, sale, series, sequence, net, tax, gross, breakdown, previous hash
    // and creation time with bars. Changing the order or a format changes the hash of new records.
    const QString expectedText = QStringLiteral("F-7|7|T|1|2000|310|2310|") +
                                 QString::fromLatin1(kBreakdown) +
                                 QStringLiteral("|GENESIS|2025-03-05T14:07:09.250");
    EXPECT_EQ(record.recordHash, localRecordHash(expectedText));
    EXPECT_EQ(column(record.id, "prevHash"), QStringLiteral("GENESIS"));
    EXPECT_EQ(column(record.id, "breakdownJson"), QString::fromLatin1(kBreakdown));
    EXPECT_EQ(column(record.id, "createdAt"), QStringLiteral("2025-03-05T14:07:09.250"));
    EXPECT_EQ(column(record.id, "netCents"), QStringLiteral("2000"));
    EXPECT_EQ(column(record.id, "saleNumber"), QStringLiteral("7"));
    EXPECT_EQ(column(record.id, "issuerName"), QStringLiteral("Casa Pepe SL"));
    // The fields of a registration stay NULL and not empty, since readers tell the two apart: an
    // unset invoice number is derived from series and sequence, an empty one is taken as it is.
    for (const char *name :
         {"numSerieFactura", "fechaExpedicion", "fechaHoraHuso", "tipoFactura", "xmlPayload",
          "qrUrl", "aeatCsv", "aeatEstado", "submitError", "prevNumSerie", "prevFechaExpedicion"})
        EXPECT_EQ(column(record.id, name), std::nullopt) << name;
    // With no stored invoice number it is built from the series and the sequence padded to seven
    // digits.
    EXPECT_EQ(fiscalInvoiceNumber(record), QStringLiteral("T-0000001"));
    EXPECT_TRUE(store->pendingFiscalRecords(880001).empty());
    EXPECT_EQ(store->lastChainedRecord(880001), std::nullopt);
}

TEST_F(FiscalRecordStoreTest, ASaleGetsOneRecordWhateverTheSettingsAreLater)
{
    const FiscalRecord first =
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), localSettings(), 1);
    // Time and settings both change before the second call, so a record built anew would differ in
    // creation time and status. Equality shows that the stored one came back.
    clock->advanceSeconds(60);
    const FiscalRecord again =
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), verifactuSettings(), 1);
    EXPECT_EQ(again, first);
    EXPECT_EQ(rowCount(), 1);
    // No sequence number was used by the second call.
    EXPECT_EQ(store->createFiscalRecord(saleTicket(QStringLiteral("2")), localSettings(), 1).seq,
              2);
}

TEST_F(FiscalRecordStoreTest, SequencesCountPerUserAndTrimmedSeries)
{
    struct Row
    {
        const char *series;
        std::int64_t user;
        const char *expectedSeries;
        std::int64_t expectedSeq;
    };
    // Traced for user 1: the empty and the blank series both fall back to T and take 1 and 2, " A
    // " and "A" share one count, and the tab before T is trimmed, giving 3. User 2 starts T at 1
    // again.
    const std::vector<Row> rows = {
        {"", 1, "T", 1},  {"   ", 1, "T", 2}, {" A ", 1, "A", 1}, {"A", 1, "A", 2},
        {"T", 2, "T", 1}, {"\tT", 1, "T", 3}, {"B", 2, "B", 1},
    };
    int sale = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.series);
        const FiscalSettings s =
            localSettings().copyWith({.series = QString::fromLatin1(row.series)});
        // The sale id is new in each round, because a repeated one would return the earlier record
        // and use no number.
        const FiscalRecord r =
            store->createFiscalRecord(saleTicket(QString::number(++sale)), s, row.user);
        EXPECT_EQ(r.series, QString::fromLatin1(row.expectedSeries));
        EXPECT_EQ(r.seq, row.expectedSeq);
    }
    // Seven digits are a minimum width: 12345678 is printed whole and not cut.
    FiscalRecord big;
    big.series = QStringLiteral("T");
    big.seq = 12345678;
    EXPECT_EQ(fiscalInvoiceNumber(big), QStringLiteral("T-12345678"));
    // Assigning an empty text still gives the optional a value, and that value wins over the
    // number derived from series and sequence.
    big.numSerieFactura = QString();
    EXPECT_EQ(fiscalInvoiceNumber(big), QString());
}

TEST_F(FiscalRecordStoreTest, VerifactuRecordsChainByHuellaAcrossSeries)
{
    // A local record of the same user before the first registration takes no part in the chain.
    store->createFiscalRecord(saleTicket(QStringLiteral("1")), localSettings(), 5);
    const FiscalRecord first =
        store->createFiscalRecord(saleTicket(QStringLiteral("2")), verifactuSettings(), 5);
    EXPECT_EQ(first.status, FiscalRecordStatus::queued);
    // The local record above took number 1: both kinds of record draw on the same sequence, though
    // only registrations are chained.
    EXPECT_EQ(first.seq, 2);
    EXPECT_EQ(first.numSerieFactura, QStringLiteral("TFAD43E-0000002"));
    EXPECT_EQ(first.fechaExpedicion, QStringLiteral("05-03-2025"));
    EXPECT_TRUE(isValidHuella(first.recordHash));
    // The first registration has an empty previous hash, where a local record holds GENESIS. The
    // number and date of the predecessor are NULL, as there is none.
    EXPECT_EQ(column(first.id, "prevHash"), QString());
    EXPECT_EQ(column(first.id, "prevNumSerie"), std::nullopt);
    EXPECT_EQ(column(first.id, "prevFechaExpedicion"), std::nullopt);
    EXPECT_EQ(column(first.id, "tipoFactura"), QStringLiteral("F2"));
    EXPECT_EQ(column(first.id, "fechaHoraHuso"), QStringLiteral("2025-03-05T14:07:09+01:00"));
    EXPECT_EQ(first.submitError, std::nullopt);
    // The huella is computed again from the formatted fields, so amounts must be written in euros
    // with two decimals: 310 cents as 3.10 and 2310 cents as 23.10.
    EXPECT_EQ(first.recordHash,
              computeHuella({.cuotaTotal = QStringLiteral("3.10"),
                             .fechaExpedicion = QStringLiteral("05-03-2025"),
                             .fechaHoraHuso = QStringLiteral("2025-03-05T14:07:09+01:00"),
                             .huellaAnterior = QString(),
                             .idEmisor = QStringLiteral("B12345678"),
                             .importeTotal = QStringLiteral("23.10"),
                             .numSerie = QStringLiteral("TFAD43E-0000002")}));
    ASSERT_TRUE(first.qrUrl);
    EXPECT_TRUE(first.qrUrl->contains(QStringLiteral("numserie=TFAD43E-0000002")));

    clock->advanceSeconds(3600 * 24);
    // A new series restarts the sequence at 1 but not the chain: the first R registration points
    // back to the T one, as the chain belongs to the user.
    const FiscalSettings other = verifactuSettings().copyWith({.series = QStringLiteral("R")});
    const FiscalRecord second =
        store->createFiscalRecord(saleTicket(QStringLiteral("3")), other, 5);
    EXPECT_EQ(second.numSerieFactura, QStringLiteral("RFAD43E-0000001"));
    EXPECT_EQ(column(second.id, "prevHash"), first.recordHash);
    EXPECT_EQ(column(second.id, "prevNumSerie"), QStringLiteral("TFAD43E-0000002"));
    EXPECT_EQ(column(second.id, "prevFechaExpedicion"), QStringLiteral("05-03-2025"));
    EXPECT_EQ(store->lastChainedRecord(5)->id, second.id);

    for (const FiscalRecord *r : {&first, &second}) {
        // Stops the test before the dereference if there is no envelope.
        ASSERT_TRUE(r->xmlPayload);
        auto doc = parseXml(*r->xmlPayload);
        ASSERT_TRUE(doc);
        EXPECT_EQ(validateRegistration(doc.get(), schemaPath()), "")
            << r->xmlPayload->toStdString();
    }
    auto doc = parseXml(*second.xmlPayload);
    EXPECT_EQ(xpathText(doc.get(), "//sf:RegistroAnterior/sf:Huella"), first.recordHash);
    // One entry per rate, in the order of the breakdown: 100 and 210 cents.
    EXPECT_EQ(xpathTexts(doc.get(), "//sf:DetalleDesglose/sf:CuotaRepercutida"),
              (std::vector<QString>{"1.00", "2.10"}));
}

TEST_F(FiscalRecordStoreTest, EachMerchantChainsToItsOwnLastRegistrationAcrossARestart)
{
    const FiscalRecord a =
        store->createFiscalRecord(saleTicket(QStringLiteral("a")), verifactuSettings(), 5);
    // Three registrations of user 6 fall between two of user 5. Taking the newest row of the table
    // as predecessor would link b to x3.
    for (const char *sale : {"x1", "x2", "x3"})
        store->createFiscalRecord(saleTicket(QString::fromLatin1(sale)), verifactuSettings(), 6);
    // Kept on the station alone: no part of the chain.
    store->createFiscalRecord(saleTicket(QStringLiteral("local")), localSettings(), 5);
    const FiscalRecord b =
        store->createFiscalRecord(saleTicket(QStringLiteral("b")), verifactuSettings(), 5);
    EXPECT_EQ(column(b.id, "prevHash"), a.recordHash);
    EXPECT_EQ(column(b.id, "prevNumSerie"), a.numSerieFactura);
    const FiscalRecord first =
        store->createFiscalRecord(saleTicket(QStringLiteral("y")), verifactuSettings(), 7);
    // A user's first registration has neither a stored previous hash nor a RegistroAnterior
    // element, even though other users already have chains.
    EXPECT_EQ(column(first.id, "prevHash"), QString());
    EXPECT_TRUE(xpathTexts(parseXml(*first.xmlPayload).get(), "//sf:RegistroAnterior").empty());

    // A table as an older build left it, without the index of the chain, opened again.
    database->posDb->exec("DROP INDEX idx_kavFiscal_user_chain");
    // A second store on the same database stands for the restart: it knows nothing of the first,
    // so the predecessor of c has to come from the table. Its first use must also bring the
    // dropped index back, which the last check looks up.
    FiscalRecordStore restarted(database, clock);
    const FiscalRecord c =
        restarted.createFiscalRecord(saleTicket(QStringLiteral("c")), verifactuSettings(), 5);
    EXPECT_EQ(column(c.id, "prevHash"), b.recordHash);
    EXPECT_EQ(xpathText(parseXml(*c.xmlPayload).get(), "//sf:RegistroAnterior/sf:NumSerieFactura"),
              *b.numSerieFactura);
    EXPECT_EQ(restarted.lastChainedRecord(6)->saleId, QStringLiteral("x3"));
    EXPECT_EQ(restarted.lastChainedRecord(7)->id, first.id);
    EXPECT_TRUE(database->posDb
                    ->prepare("SELECT 1 FROM sqlite_master WHERE name = 'idx_kavFiscal_user_chain'")
                    .step());
}

TEST_F(FiscalRecordStoreTest, MissingIdsStillBuildTheWholeRegistration)
{
    // A producer id of blanks alone counts as missing. The sale still gets its record with
    // envelope and QR address, and the problem is kept in submitError beside the queued status.
    const FiscalSettings noProducer =
        verifactuSettings().copyWith({.producerTaxId = QStringLiteral("  ")});
    const FiscalRecord r =
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), noProducer, 1);
    EXPECT_EQ(r.status, FiscalRecordStatus::queued);
    EXPECT_EQ(r.submitError, QString::fromUtf8(kFiscalRefusedMessage));
    EXPECT_TRUE(r.xmlPayload && !r.xmlPayload->isEmpty());
    EXPECT_TRUE(r.qrUrl && !r.qrUrl->isEmpty());
}

TEST_F(FiscalRecordStoreTest, BreakdownOfAnEmptyTicketAndOfRealRates)
{
    SaleTicket empty = saleTicket(QStringLiteral("1"));
    empty.lines.clear();
    const FiscalRecord e = store->createFiscalRecord(empty, verifactuSettings(), 1);
    EXPECT_EQ(column(e.id, "breakdownJson"), QStringLiteral("[]"));
    EXPECT_EQ(column(e.id, "taxCents"), QStringLiteral("0"));
    // Clearing the lines leaves the ticket's total at 2310. Without lines there is no tax, so the
    // whole total becomes net.
    EXPECT_EQ(column(e.id, "netCents"), QStringLiteral("2310"));
    EXPECT_TRUE(xpathTexts(parseXml(*e.xmlPayload).get(), "//sf:DetalleDesglose").empty());

    SaleTicket reals = saleTicket(QStringLiteral("2"));
    // Chosen to divide evenly: 1055 at 5.5 % is 1000 + 55 and 1100 at 10 % is 1000 + 100. The real
    // rate 10.0 keeps its decimal in the JSON, while the integer 10 of the usual ticket is written
    // without one.
    reals.lines = {{"1", "a", 1055, 1, Num::real(5.5), 55},
                   {"2", "b", 1100, 1, Num::real(10.0), 100}};
    reals.totalCents = 2155;
    const FiscalRecord r = store->createFiscalRecord(reals, localSettings(), 1);
    EXPECT_EQ(
        column(r.id, "breakdownJson"),
        QStringLiteral("[{\"rate\":5.5,\"baseCents\":1000,\"taxCents\":55,\"grossCents\":1055},"
                       "{\"rate\":10.0,\"baseCents\":1000,\"taxCents\":100,\"grossCents\":1100}]"));
}

TEST_F(FiscalRecordStoreTest, AnOlderTableGainsTheLaterColumnsOnce)
{
    // Must run before the store is first used, or the store would create the current table itself.
    // The INSERT names no columns, so its values must match the sixteen declared here in number
    // and order.
    database->posDb->exec("CREATE TABLE kavFiscalRecord (id TEXT PRIMARY KEY, userId INTEGER NOT "
                          "NULL, saleId TEXT NOT NULL, "
                          "saleNumber INTEGER NOT NULL, series TEXT NOT NULL, seq INTEGER NOT "
                          "NULL, netCents INTEGER NOT NULL, "
                          "taxCents INTEGER NOT NULL, grossCents INTEGER NOT NULL, breakdownJson "
                          "TEXT NOT NULL, prevHash TEXT NOT NULL, "
                          "recordHash TEXT NOT NULL, status TEXT NOT NULL, issuerName TEXT, "
                          "issuerTaxId TEXT, createdAt TEXT NOT NULL);"
                          "INSERT INTO kavFiscalRecord VALUES ('F-1', 1, '1', 1, 'T', 4, 0, 0, 0, "
                          "'[]', 'GENESIS', 'abc', 'odd', NULL, "
                          "NULL, '2024-01-01T00:00:00.000')");
    // Constructing the store touches no table; the read that follows adds the columns.
    EXPECT_FALSE(store->tableEnsured());
    const std::optional<FiscalRecord> old = store->fiscalRecordForSale(QStringLiteral("1"));
    EXPECT_TRUE(store->tableEnsured());
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, FiscalRecordStatus::localOnly); // "odd" names no status
    EXPECT_EQ(old->seq, 4);
    EXPECT_EQ(old->numSerieFactura, std::nullopt);
    // SQLite appends added columns at the end, so the sixteen old ones keep cid 0 to 15 and those
    // from 16 on are the later ones, in the order they were added.
    Statement info = database->posDb->prepare("PRAGMA table_info(kavFiscalRecord)");
    std::vector<std::pair<QString, QString>> later;
    while (info.step())
        if (*info.int64("cid") >= 16)
            later.emplace_back(*info.text("name"), *info.text("type"));
    const std::vector<std::pair<QString, QString>> expected = {
        {"numSerieFactura", "TEXT"}, {"fechaExpedicion", "TEXT"},     {"fechaHoraHuso", "TEXT"},
        {"tipoFactura", "TEXT"},     {"xmlPayload", "TEXT"},          {"qrUrl", "TEXT"},
        {"aeatCsv", "TEXT"},         {"aeatEstado", "TEXT"},          {"submitError", "TEXT"},
        {"prevNumSerie", "TEXT"},    {"prevFechaExpedicion", "TEXT"}, {"sendProblem", "TEXT"},
        {"sendAttempts", "INTEGER"}};
    EXPECT_EQ(later, expected);
    // Counting goes on from the 4 stored in the old row.
    EXPECT_EQ(store->createFiscalRecord(saleTicket(QStringLiteral("2")), localSettings(), 1).seq,
              5);
}

TEST_F(FiscalRecordStoreTest, ChainAndResendFollowTheOrderOfWritingAcrossTheAutumnChange)
{
    // 02:30 summer time, then 02:10 winter time forty minutes later: the local texts go back.
    const std::vector<DateTime> moments = {DateTime::utc(2025, 10, 26, 0, 30).toLocal(),
                                           DateTime::utc(2025, 10, 26, 1, 10).toLocal(),
                                           DateTime::utc(2025, 10, 26, 1, 20).toLocal()};
    std::vector<FiscalRecord> written;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        // The local texts described above need the test to run in Central European time: 00:30 UTC
        // is 02:30 at +02:00 and 01:10 UTC is 02:10 at +01:00.
        clock->set(moments[i]);
        written.push_back(
            store->createFiscalRecord(saleTicket(QString::number(i + 1)), verifactuSettings(), 1));
    }
    EXPECT_GT(column(written[0].id, "createdAt"), column(written[1].id, "createdAt"));
    EXPECT_EQ(column(written[1].id, "prevHash"), written[0].recordHash);
    // Sorted by creation text the order would be 02:10, 02:20, 02:30, and the third record would
    // link to the first. The chain must follow the order of writing.
    EXPECT_EQ(column(written[2].id, "prevHash"), written[1].recordHash);
    EXPECT_EQ(store->lastChainedRecord(1)->id, written[2].id);
    const std::vector<FiscalRecord> pending = store->pendingFiscalRecords(1);
    ASSERT_EQ(pending.size(), 3u);
    for (std::size_t i = 0; i < pending.size(); ++i)
        EXPECT_EQ(pending[i].id, written[i].id);
}

TEST_F(FiscalRecordStoreTest, PendingAreTheOldestWithAnEnvelope)
{
    for (int i = 1; i <= 25; ++i)
        store->createFiscalRecord(saleTicket(QString::number(i)), verifactuSettings(), 1);
    store->createFiscalRecord(saleTicket(QStringLiteral("other")), verifactuSettings(), 2);
    // F-2 loses its envelope and F-3 is final, so both drop out; F-4 failed to send and stays.
    // That leaves 23 of the 25, and F-4 moves up to second place.
    database->posDb->exec("UPDATE kavFiscalRecord SET xmlPayload = '' WHERE id = 'F-2';"
                          "UPDATE kavFiscalRecord SET status = 'accepted' WHERE id = 'F-3';"
                          "UPDATE kavFiscalRecord SET status = 'sendFailed' WHERE id = 'F-4'");
    const std::vector<FiscalRecord> pending = store->pendingFiscalRecords(1);
    ASSERT_EQ(pending.size(), 23u);
    EXPECT_EQ(pending[0].id, QStringLiteral("F-1"));
    EXPECT_EQ(pending[1].id, QStringLiteral("F-4"));
    EXPECT_EQ(pending[1].status, FiscalRecordStatus::sendFailed);
    // Sorted as text, F-9 would come last; the order is that of writing.
    EXPECT_EQ(pending[22].id, QStringLiteral("F-25"));
    // Those of the record's merchant up to the record itself.
    const std::vector<FiscalRecord> through =
        store->pendingFiscalRecordsThrough(QStringLiteral("F-10"));
    // F-1 to F-10 without F-2 and F-3. The record named is itself included.
    ASSERT_EQ(through.size(), 8u);
    EXPECT_EQ(through.front().id, QStringLiteral("F-1"));
    EXPECT_EQ(through.back().id, QStringLiteral("F-10"));
    EXPECT_EQ(store->pendingFiscalRecordsThrough(QStringLiteral("F-other")).size(), 1u);
}

TEST_F(FiscalRecordStoreTest, AFinalStatusIsNeverOverwritten)
{
    const FiscalRecord r =
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), verifactuSettings(), 1);
    // A failed send is not final, so the answer that follows may still replace it. The return
    // value tells whether the record was changed.
    EXPECT_TRUE(store->updateFiscalRecordStatus(
        r.id, AeatSubmitResult::failure(QStringLiteral("timed out"))));
    EXPECT_EQ(column(r.id, "status"), QStringLiteral("sendFailed"));
    EXPECT_EQ(column(r.id, "submitError"), QStringLiteral("timed out"));

    AeatSubmitResult accepted;
    accepted.responded = true;
    accepted.estadoRegistro = QStringLiteral("Correcto");
    accepted.csv = QStringLiteral("A-CSV-1");
    EXPECT_TRUE(store->updateFiscalRecordStatus(r.id, accepted));
    EXPECT_EQ(column(r.id, "status"), QStringLiteral("accepted"));
    EXPECT_EQ(column(r.id, "aeatCsv"), QStringLiteral("A-CSV-1"));
    EXPECT_EQ(column(r.id, "aeatEstado"), QStringLiteral("Correcto"));
    // Acceptance also clears the error text left by the failed send.
    EXPECT_EQ(column(r.id, "submitError"), std::nullopt);

    // A late answer of an earlier send changes nothing any more.
    EXPECT_FALSE(store->updateFiscalRecordStatus(
        r.id, AeatSubmitResult::httpStatus(500, QStringLiteral("fault"))));
    EXPECT_EQ(column(r.id, "status"), QStringLiteral("accepted"));
    EXPECT_EQ(column(r.id, "aeatCsv"), QStringLiteral("A-CSV-1"));
    EXPECT_FALSE(store->updateFiscalRecordStatus(QStringLiteral("F-none"), accepted));

    const FiscalRecord local =
        store->createFiscalRecord(saleTicket(QStringLiteral("2")), localSettings(), 1);
    // A local record was never sent, so even a positive answer must leave it alone.
    EXPECT_FALSE(store->updateFiscalRecordStatus(local.id, accepted));
    EXPECT_EQ(column(local.id, "status"), QStringLiteral("localOnly"));
}

TEST_F(FiscalRecordStoreTest, CreationJoinsTheCallersTransaction)
{
    {
        // Without a commit the transaction rolls back at the end of the block, and in SQLite that
        // undoes a CREATE TABLE too.
        Transaction outer(*database->posDb);
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), verifactuSettings(), 1);
        // Rolled back with the ticket rows of the same checkout: the table itself goes too.
    }
    // Had the store remembered the table as checked inside the transaction, the next read would
    // meet a table that no longer exists.
    EXPECT_FALSE(store->tableEnsured());
    EXPECT_EQ(store->fiscalRecordForSale(QStringLiteral("1")), std::nullopt);
    {
        Transaction outer(*database->posDb);
        store->createFiscalRecord(saleTicket(QStringLiteral("1")), verifactuSettings(), 1);
        outer.commit();
    }
    // The number taken in the rolled back checkout is free again, so the sequence has no gap.
    EXPECT_EQ(store->fiscalRecordForSale(QStringLiteral("1"))->seq, 1);
}

TEST_F(FiscalRecordStoreTest, AStoreUsedOnlyInsideCheckoutsChecksItsTableOnceTheyEnd)
{
    // A station without the agency's registration writes its records inside checkouts alone;
    // checking the table again at every record would run the schema statements each time.
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "rolled back");
        // A new store per round, so that each starts with its table unchecked.
        FiscalRecordStore inside(database, clock);
        {
            Transaction checkout(*database->posDb, Transaction::Mode::immediate);
            inside.createFiscalRecord(saleTicket(committed ? "1" : "2"), localSettings(), 1);
            if (committed)
                checkout.commit();
        }
        // Nothing is remembered while the outcome of the checkout is open. The check runs later
        // from the event loop, with no further call to the store.
        EXPECT_FALSE(inside.tableEnsured());
        EXPECT_TRUE(waitUntil([&] { return inside.tableEnsured(); }));
        EXPECT_EQ(inside.fiscalRecordForSale(QStringLiteral("2")), std::nullopt);
        EXPECT_EQ(inside.fiscalRecordForSale(QStringLiteral("1"))->seq, 1);
        // Round one commits sale 1 as number 1, so sale 3 gets 2. In round two sale 2 is rolled
        // back and gives up its number, so sale 4 gets 3.
        EXPECT_EQ(
            inside.createFiscalRecord(saleTicket(committed ? "3" : "4"), localSettings(), 1).seq,
            committed ? 2 : 3);
    }
    // One dropped before its check runs does nothing.
    {
        auto gone = std::make_unique<FiscalRecordStore>(database, clock);
        Transaction checkout(*database->posDb);
        gone->createFiscalRecord(saleTicket("5"), localSettings(), 1);
        checkout.commit();
        // Destroyed while its check is still waiting. The events processed below would run that
        // check, which must not reach the dead store.
        gone.reset();
    }
    QCoreApplication::processEvents();
}

TEST_F(FiscalRecordStoreTest, AClosedDatabaseIsAStateError)
{
    closePosDatabase(*database);
    // Reading, creating, listing and updating are tried separately, since each must notice the
    // closed database by itself.
    const std::vector<std::function<void()>> calls = {
        [&] { store->fiscalRecordForSale(QStringLiteral("1")); },
        [&] { store->createFiscalRecord(saleTicket(QStringLiteral("1")), localSettings(), 1); },
        [&] { store->pendingFiscalRecords(1); },
        [&] { store->updateFiscalRecordStatus(QStringLiteral("F-1"), AeatSubmitResult()); },
    };
    for (const auto &call : calls) {
        try {
            call();
            // Does not end the test, so the remaining calls are still tried.
            ADD_FAILURE() << "no failure";
        } catch (const StateError &e) {
            EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
        }
    }
}

TEST_F(FiscalRecordStoreTest, TheRecordOfASaleIsRefreshedWhenWrittenOrAnswered)
{
    // The container shares the fixture's database and clock but builds its own store. The writes
    // below go through that store, whose changes the entry has to follow.
    ProviderContainer container(
        {posDatabaseProvider.overrideWithValue(database),
         sharedPreferencesProvider.overrideWithValue(prefsWith(verifactuSettings())),
         clockSourceProvider.overrideWithValue(std::shared_ptr<Clock>(clock))});
    const auto &entry = fiscalRecordBySaleProvider(QStringLiteral("9"));
    int changes = 0;
    Subscription sub = container.listen(entry, [&] { ++changes; });
    EXPECT_EQ(container.read(entry), std::nullopt);

    auto created = container.read(fiscalRecordStoreProvider);
    {
        Transaction checkout(*database->posDb);
        created->createFiscalRecord(saleTicket(QStringLiteral("9")), verifactuSettings(), 1);
        checkout.commit();
    }
    // Written inside the checkout's transaction: the entry follows once the event loop runs.
    EXPECT_TRUE(waitUntil([&] { return container.read(entry).has_value(); }));
    EXPECT_EQ(container.read(entry)->status, FiscalRecordStatus::queued);

    // An answer with an error code and no description: the code alone becomes the error text.
    AeatSubmitResult rejected;
    rejected.responded = true;
    rejected.estadoRegistro = QStringLiteral("Incorrecto");
    rejected.errorCode = QStringLiteral("1100");
    created->updateFiscalRecordStatus(QStringLiteral("F-9"), rejected);
    // This update ran outside a transaction, so the entry is current at the next read, without
    // waiting for the event loop.
    EXPECT_EQ(container.read(entry)->status, FiscalRecordStatus::rejected);
    EXPECT_EQ(container.read(entry)->submitError, QStringLiteral("1100"));
    // At least two, one for the record appearing and one for its rejection; further notifications
    // do no harm.
    EXPECT_GE(changes, 2);

    // Switching the plugin off empties the entry although the sale has a record.
    runTask(container.notifier(fiscalSettingsProvider).setFiscalPluginEnabled(false));
    EXPECT_EQ(container.read(entry), std::nullopt);
}

} // namespace
