/*
 * Computes the VAT split of a table's open order, one entry for each line. It watches the table's
 * ticket, looks up the rates of all its products together, then passes each line's total in cents
 * and its rate to splitVat. Entries are matched to lines by position alone, so no line may be
 * skipped.
 */
#include "station/fiscal/VatSplitProviders.h"

#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/fiscal/ProductTaxRates.h"

namespace station {

const FamilyProvider<std::vector<VatSplitLine>, QString>
    tableVatSplitProvider("tableVatSplitProvider", [](Ref &ref, const QString &tableId) {
        std::vector<VatSplitLine> splits;
        const std::optional<OpenTableOrder> &order = ref.watch(tableTicketProvider(tableId));
        // Returns before the repository is asked for, so a table without lines causes no query.
        if (!order || order->lines.empty())
            return splits;
        // Read, not watched: a change of the database alone does not redo the split.
        const PosRepositoryPtr repository = ref.read(posRepositoryProvider);
        std::vector<QString> productIds;
        productIds.reserve(order->lines.size());
        for (const OrderLine &line : order->lines)
            productIds.push_back(line.productId);
        const std::map<QString, Num> rates = productTaxRates(*repository, productIds);
        splits.reserve(order->lines.size());
        for (const OrderLine &line : order->lines) {
            auto it = rates.find(line.productId);
            // A product missing from the map counts as rate 0; dropping its line would shift the
            // entries after it.
            const Num rate = it == rates.end() ? Num::integer(0) : it->second;
            // A line total beyond 64 bits wraps around instead of overflowing.
            const auto gross =
                static_cast<std::int64_t>(static_cast<std::uint64_t>(line.unitPriceCents) *
                                          static_cast<std::uint64_t>(line.quantity));
            // Three units at 250 cents arrive here as a gross of 750.
            splits.push_back(splitVat(gross, rate));
        }
        return splits;
    });

} // namespace station
