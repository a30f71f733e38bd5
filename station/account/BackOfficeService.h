#pragma once

// The station's client of the merchant's cloud back office: sign-in, the merchant's store,
// and the paged download of staff, catalogue, areas and tables.

#include "station/account/CloudHttpClient.h"
#include "station/account/SyncRows.h"
#include "station/session/DeviceSession.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace station {

struct StoreSyncResult
{
    StoreRef store;
    std::vector<StaffMember> staff;
    std::vector<FloorArea> areas;
    std::vector<FloorTable> tables;
    std::vector<MenuCategory> categories;
    std::vector<MenuProduct> products;
};

using SyncProgress = std::function<void(double fraction, const QString &text)>;
using SyncCount = std::function<void(std::int64_t rows)>;
using StaffList = std::shared_ptr<const std::vector<StaffMember>>;

class BackOfficeApi
{
public:
    virtual ~BackOfficeApi() = default;
    virtual QCoro::Task<MerchantAccount> merchantSignIn(QString account, QString password) = 0;
    virtual QCoro::Task<std::vector<StoreRef>> storesOfMerchant(QString merchantId) = 0;
    virtual void useMerchantCredentials(const MerchantAccount &merchant) = 0;
    virtual QCoro::Task<StoreSyncResult> downloadStoreData(MerchantAccount merchant, SyncProgress progress,
                                                           StoreRef store) = 0;
    virtual void cacheStaff(const QString &storeId, const std::vector<StaffMember> &staff) = 0;
    // A copy of the cached staff of a store; empty when none.
    virtual std::vector<StaffMember> cachedStaff(const QString &storeId) const = 0;
};

class BackOfficeService : public BackOfficeApi, public std::enable_shared_from_this<BackOfficeService>
{
public:
    explicit BackOfficeService(std::shared_ptr<CloudHttpClient> client);

    QCoro::Task<MerchantAccount> merchantSignIn(QString account, QString password) override;
    QCoro::Task<std::vector<StoreRef>> storesOfMerchant(QString merchantId) override;
    void useMerchantCredentials(const MerchantAccount &merchant) override;
    QCoro::Task<StoreSyncResult> downloadStoreData(MerchantAccount merchant, SyncProgress progress, StoreRef store) override;
    void cacheStaff(const QString &storeId, const std::vector<StaffMember> &staff) override;
    std::vector<StaffMember> cachedStaff(const QString &storeId) const override;

    // Every page of one sync entity. A page cap reached with pages still coming, or a page
    // that cannot be read, fails the call: a partial or empty entity would later replace the
    // complete one in the database.
    QCoro::Task<std::vector<SyncRow>> fetchSyncPages(QString account, QString entityName, SyncCount onCount,
                                                     QString password, QStringList fields = {}, int limitSize = 200);

    CloudHttpClient &client() const { return *m_client; }
    const std::optional<MerchantAccount> &merchant() const { return m_merchant; }
    const std::map<QString, StaffList> &staffByStore() const { return m_staffByStore; }

    // At most this many pages per entity.
    int maxPages = 500;
    std::chrono::milliseconds pageTimeout{std::chrono::seconds(60)};

private:
    std::shared_ptr<CloudHttpClient> m_client;
    std::optional<MerchantAccount> m_merchant;
    std::map<QString, StaffList> m_staffByStore;
};

} // namespace station
