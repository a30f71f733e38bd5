/*
 * Gives a test a running back office and a client that holds the same key. SetUp prepares the
 * fresh configuration directory, then startServer fills a server from a store, lets it listen, and
 * builds the client and the service on the address it got. A test runs its tasks through wait and
 * can then look at the requests the server recorded or at the records collected in reported.
 */
#pragma once

// The local back office on 127.0.0.1 with a small store, and a cloud client pointed at it.

#include "station/account/BackOfficeService.h"
#include "station/account/CloudHttpClient.h"
#include "tools/backoffice/BackOfficeServer.h"

#include "tests/support/FreshConfigDir.h"
#include "tests/support/TaskSupport.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace station::test {

inline constexpr const char *kTestApiKey = "0123456789abcdef0123456789abcdef";

inline Json rowsOf(int count, const std::function<Json(int)> &make)
{
    Json rows = Json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back(make(i));
    return rows;
}

// Rows refer to each other by uid: products 100 to 104 belong to category 11, tables 400 to 403 to
// area 301. Some rows are irregular, and a test counting on them breaks if they are tidied: one
// cashier has an empty job number, another has no uid, and the categories are listed against their
// categoryOrder.
inline backoffice::StoreFile smallStore()
{
    Json json = {
        {"merchant", {{"account", "boss@shop"}, {"password", "s3cret"}, {"userId", "880001"}, {"company", "川味小馆"}}},
        {"cashiers", Json::array({Json{{"uid", "1"}, {"jobNumber", "001"}, {"name", "王芳"}, {"password", "1111"}},
                                  Json{{"uid", "2"}, {"jobNumber", ""}, {"name", "无工号"}, {"password", "2"}},
                                  Json{{"jobNumber", "007"}, {"name", "李"}, {"password", "7"}}})},
        {"categories", Json::array({Json{{"uid", "11"}, {"name", "热菜"}, {"categoryOrder", 2}},
                                    Json{{"uid", "10"}, {"name", "凉菜"}, {"categoryOrder", 1}, {"parentUid", "0"}}})},
        {"products", rowsOf(5, [](int i) {
             return Json{{"uid", std::to_string(100 + i)}, {"name", "菜" + std::to_string(i)},   {"enable", 1},
                         {"categoryUid", "11"},           {"sellPrice", "12.99"},           {"barcode", ""},
                         {"tax", 10},                     {"nameEs", "Plato " + std::to_string(i)}};
         })},
        {"areas", Json::array({Json{{"uid", "301"}, {"name", "大厅"}}})},
        {"tables", rowsOf(4, [](int i) {
             return Json{{"uid", std::to_string(400 + i)}, {"restaurantAreaUid", "301"}, {"number", "A" + std::to_string(i)},
                         {"seatingQuantity", 4},            {"tableOrder", i}};
         })},
    };
    return backoffice::StoreFile::fromJson(json);
}

class BackOfficeFixture : public FreshConfigDir
{
protected:
    void SetUp() override
    {
        FreshConfigDir::SetUp();
        startServer(smallStore());
    }

    // A further call replaces server, client and service, while reported keeps its earlier
    // records. A failed listen returns from this function only, before client and service are
    // assigned.
    void startServer(backoffice::StoreFile store)
    {
        server = std::make_unique<backoffice::BackOfficeServer>(std::move(store), QString::fromLatin1(kTestApiKey));
        QObject::connect(
            server.get(), &backoffice::BackOfficeServer::pushLogReported, server.get(),
            [this](const backoffice::PushLogEntry &record) { reported.push_back(record); });
        // Port 0 lets the system pick a free port, so baseUrl is read only after listening has
        // succeeded.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        client = std::make_shared<CloudHttpClient>(CloudSettings{server->baseUrl(), QString::fromLatin1(kTestApiKey)},
                                                   QStringLiteral("18f3a9c0b12d4e"));
        // A fixed time makes the time-stamp header, and a signature computed over it, predictable
        // to the digit.
        client->nowMillis = [] { return std::int64_t(1714000000123); };
        service = std::make_shared<BackOfficeService>(client);
    }

    template <class T> T wait(QCoro::Task<T> task) { return runTask(std::move(task)); }

    MerchantAccount signIn()
    {
        // Matches the merchant row of smallStore; a test that starts the server with another store
        // needs the same account and password in it.
        return wait(service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret")));
    }

    std::unique_ptr<backoffice::BackOfficeServer> server;
    // Every record a station reported, with its outcome, in the order reported.
    std::vector<backoffice::PushLogEntry> reported;
    std::shared_ptr<CloudHttpClient> client;
    std::shared_ptr<BackOfficeService> service;
};

// The failure text a task ends with, or "" when it succeeds.
template <class T> std::string failureOf(QCoro::Task<T> task)
{
    return failureTextOf(std::move(task)).value_or(std::string());
}
} // namespace station::test
