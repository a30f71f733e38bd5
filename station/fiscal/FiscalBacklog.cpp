/*
 * Turns the counts of sales the tax agency has not registered into the lines the merchant reads,
 * and supplies those counts. The provider asks the record store for the current merchant's backlog
 * and falls back to an empty one; the text is then made from that value and the settings alone,
 * without touching the database. The store counts the kinds so that no sale falls under two of
 * them, and a kind with no sales adds no line.
 */
#include "station/fiscal/FiscalBacklog.h"

#include "station/core/Errors.h"
#include "station/core/MerchantUserId.h"
#include "station/fiscal/FiscalLogging.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/VerifactuRecord.h"

#include <QLoggingCategory>

namespace station {

namespace {

// As text, a count fits the arg() overload that takes several strings and fills all places in one
// pass.
QString count(std::int64_t n)
{
    return QString::number(n);
}

} // namespace

// The promised resend rests on FiscalRecordStore::fiscalRefusalSearch, which releases the records
// set apart once the settings or the certificate differ.
QString fiscalRecordRefusedAdvice()
{
    return QStringLiteral(
        "须按税局的说明改正，改好税务设置或证书后系统会自动重发；其余销售照常登记");
}

QString fiscalBacklogText(const FiscalBacklog &backlog, const FiscalSettings &settings)
{
    QStringList lines;
    if (backlog.refusedAlone > 0) {
        QString line =
            QStringLiteral("有 %1 笔销售被税局单独拒收").arg(count(backlog.refusedAlone));
        if (backlog.lastRefusedNote && !backlog.lastRefusedNote->isEmpty())
            line +=
                QStringLiteral("（最近一笔：") + *backlog.lastRefusedNote + QStringLiteral("）");
        lines.push_back(line + QStringLiteral("：") + fiscalRecordRefusedAdvice());
    }
    // The order of the cases matters: while sending is off or a tax id is missing, the settings
    // hold the sales back, whatever the last note says.
    if (backlog.waiting > 0) {
        QString line = QStringLiteral("有 %1 笔销售尚未在税局登记").arg(count(backlog.waiting));
        bool noteTold = false;
        if (!settings.verifactuActive())
            line += QStringLiteral("：VERI*FACTU 已关闭，开启后系统会自动发送");
        else if (!settings.canSubmit())
            line += QStringLiteral(
                "：缺少开票方或软件方的名称或税号，请在税务设置补全并保存，之后系统会自动发送");
        else if (backlog.lastWaitingProblem && backlog.lastWaitingNote) {
            // The note says what is wrong with the certificate and where to put it right.
            line += QStringLiteral("：") + *backlog.lastWaitingNote +
                    QStringLiteral("；改好后系统会自动发送");
            // Keeps the note, already part of the line, from being added again below.
            noteTold = true;
        } else {
            line += QStringLiteral("，系统会自动重发");
        }
        if (backlog.lastWaitingNote && !noteTold)
            line +=
                QStringLiteral("（最近一次：") + *backlog.lastWaitingNote + QStringLiteral("）");
        lines.push_back(line);
    }
    for (const auto &[block, n] : backlog.blocked)
        lines.push_back(
            QStringLiteral("有 %1 笔销售的税务记录%2，永远无法向税局登记：请在税务设置%3并保存，"
                           "之后的销售会正常登记；这些销售请与税务顾问联系补办")
                .arg(count(n), QStringLiteral("因") + fiscalSendBlockReason(block),
                     fiscalSendBlockRemedy(block)));
    // Final, because updateFiscalRecordStatus changes only queued and sendFailed rows.
    if (backlog.rejected > 0)
        lines.push_back(
            QStringLiteral(
                "有 %1 笔销售被税局拒绝登记：原因见各单据明细的「发送说明」，请与税务顾问联系处理")
                .arg(count(backlog.rejected)));
    if (const std::optional<FiscalNumberingNotice> &n = backlog.numbering) {
        if (n->cause == QLatin1String("restore")) {
            // Sixteen characters cut the ISO time after its minutes.
            QString line =
                QStringLiteral("本机数据库于 %1 被发现是较早的备份：")
                    .arg(n->startedAt.left(16).replace(QLatin1Char('T'), QLatin1Char(' ')));
            if (n->lastSentSeq)
                line += QStringLiteral("此前已向税局送出至 ") +
                        buildNumSerieFactura(*n->lastSentSeq, n->previousSeries);
            // With 120 sent and 101 next in this database, the line names 120 as sent and 100 as
            // kept.
            if (n->keptSeq)
                line += QStringLiteral("，本机只存有到 ") +
                        buildNumSerieFactura(*n->keptSeq, n->previousSeries);
            line += QStringLiteral("；其间的销售记录不在本机，若有未登记的请与税务顾问核对。新销售"
                                   "改用新号段（%1）")
                        .arg(n->tag);
            lines.push_back(line);
        } else {
            lines.push_back(QStringLiteral("税局已有与本机相同的发票号（%1 "
                                           "号段），可能本机数据库曾从备份恢复：新销售改用新号段（%"
                                           "2），被拒的销售见单据明细")
                                .arg(n->previousSeries, n->tag));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

const Provider<FiscalBacklog> fiscalBacklogProvider("fiscalBacklogProvider", [](Ref &ref) {
    const std::int64_t userId = ref.watch(hostLinkUserIdProvider);
    // Returns before the store is watched, so no database is needed without a merchant.
    if (userId == 0)
        return FiscalBacklog{};
    try {
        return ref.watch(fiscalRecordStoreProvider)->fiscalBacklog(userId);
    } catch (const std::exception &e) {
        // A closed database counts nothing; the checkout and the resend report it themselves.
        qCWarning(lcFiscal).noquote()
            << "fiscal backlog not counted: " + QString::fromStdString(errorText(e));
        return FiscalBacklog{};
    }
});

} // namespace station
