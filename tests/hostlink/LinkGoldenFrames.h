/*
 * Keeps the expected JSON text of the link's frames in two constant tables, one for each
 * direction. The host's rows form one continuous conversation, so later bodies depend on earlier
 * ones: table 5 starts at 2 × 1250 + 250 = 2750, three teas at 150 make it 3200, and one item at
 * 99 makes it 3299. Replies (141) repeat the sequence of the request they answer, while pushes
 * (200) have none. Adding, dropping or moving a row can therefore shift the sequences, times, ids
 * and totals of the rows after it.
 */
#pragma once

// The bodies of the link's frames as the station and the host have always written them, one per
// message (LinkGoldenFramesTest). Values that are new on every connection stand as N_s, P_s
// (the station's nonce and proof), N_h, P_h (the host's) and PORT.

struct GoldenFrame
{
    // Labels the row and is unique within its table. A "reply" and the "push" of the same name
    // carry the same data; the push has actionType, userId and cashierUid where the reply has
    // sequence, code and message. "bare" rows leave out optional fields: the bare void has no
    // requestId, openedAt, itemCount or attempt, the bare settlement no remark, openedAt or
    // attempt. "duplicate reply" shows table 5 as the first 2009 left it, with 4 guests and 2750,
    // although by then it stands at 3 guests and 3299: a repeat gets the earlier result plus a
    // duplicate flag.
    const char *name;
    const char *body;
};

// What a station sends, in the order LinkGoldenFramesTest sends it.
inline constexpr GoldenFrame kStationFrames[] = {
    {"hello",
     R"golden({"command":110,"sequence":1,"nonce":"N_s","deviceNumber":"D-TEST-1","proof":"P_s"})golden"},
    {"ping",
     R"golden({"command":6,"sequence":2})golden"},
    {"open and add 2009",
     R"golden({"command":140,"sequence":3,"actionType":2009,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","requestId":"submit|D-TEST-1|1","actionData":{"tableId":"5","guests":4,"defaultSeats":2,"isKitchenPrintOnPendingOrder":1,"lines":[{"productId":"11","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"kitchenStatus":0},{"productId":"12","name":"米\"饭\\","unitPriceCents":200,"quantity":1,"kitchenStatus":0}]}})golden"},
    {"modify 2002",
     R"golden({"command":140,"sequence":4,"actionType":2002,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","requestId":"submit|D-TEST-1|2","actionData":{"tableId":"5","defaultSeats":6,"isKitchenPrintOnPendingOrder":1,"lines":[{"productId":"11","name":"宫保鸡丁","unitPriceCents":1250,"quantity":3,"lineId":"174082680123456701","batchId":"174082680123456700","batchCreatedAt":"2025-03-01T12:00:01.000","batchCashierUid":31,"kitchenStatus":1}]}})golden"},
    {"add 2001",
     R"golden({"command":140,"sequence":5,"actionType":2001,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","actionData":{"tableId":"5","guests":3,"defaultSeats":2,"isKitchenPrintOnPendingOrder":1,"lines":[{"productId":"x7","name":"Café","unitPriceCents":99,"quantity":1,"kitchenStatus":0}]}})golden"},
    {"listing 3010",
     R"golden({"command":140,"sequence":6,"actionType":3010,"userId":7,"cashierUid":0,"deviceId":"","actionData":{}})golden"},
    {"void 2006",
     R"golden({"command":140,"sequence":7,"actionType":2006,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","requestId":"void|D-TEST-1|5@1740826801","actionData":{"tableId":"5","openedAt":"2025-03-01T12:00:01.234567","itemCount":6,"attempt":1740826801234}})golden"},
    {"void 2006 bare",
     R"golden({"command":140,"sequence":8,"actionType":2006,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","actionData":{"tableId":"5"}})golden"},
    {"settle 2007",
     R"golden({"command":140,"sequence":9,"actionType":2007,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","requestId":"settle|D-TEST-1|5@1740826801","actionData":{"tableId":"5","payMethod":"card","receivedCents":3349,"payableCents":3349,"remark":"发票 \"B\"","openedAt":"2025-03-01T12:00:01.234567","attempt":1740826801235}})golden"},
    {"settle 2007 bare",
     R"golden({"command":140,"sequence":10,"actionType":2007,"userId":7,"cashierUid":31,"deviceId":"D-TEST-1","requestId":"settle|D-TEST-1|5@1740826801","actionData":{"tableId":"5","payMethod":"cash","receivedCents":5000,"payableCents":3349}})golden"},
};

// What the host answers, in the order LinkGoldenFramesTest asks.
inline constexpr GoldenFrame kHostFrames[] = {
    {"challenge",
     R"golden({"command":108,"nonce":"N_h"})golden"},
    {"ping refused before the proof",
     R"golden({"command":6,"sequence":1,"ok":false,"message":"未通过主机验证"})golden"},
    {"action refused before the proof",
     R"golden({"command":141,"sequence":2,"code":-1,"message":"未通过主机验证"})golden"},
    {"hello reply",
     R"golden({"command":110,"sequence":3,"ok":true,"product":"VAVAre","name":"卡沃Pos","role":"host","storeId":"7","storeName":"测试店","port":PORT,"startedAt":"2025-03-01T12:00:00.000","proof":"P_h"})golden"},
    {"pong",
     R"golden({"command":6,"sequence":4,"ok":true})golden"},
    {"open and add 2009 reply",
     R"golden({"command":141,"sequence":5,"code":0,"message":"","data":{"ticket":{"tableId":"5","guests":4,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":2750,"itemCount":3}}})golden"},
    {"open and add 2009 push",
     R"golden({"command":200,"actionType":2009,"userId":7,"cashierUid":31,"data":{"ticket":{"tableId":"5","guests":4,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":2750,"itemCount":3}}})golden"},
    {"modify 2002 reply",
     R"golden({"command":141,"sequence":6,"code":0,"message":"","data":{"ticket":{"tableId":"5","guests":4,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3200,"itemCount":6}}})golden"},
    {"modify 2002 push",
     R"golden({"command":200,"actionType":2002,"userId":7,"cashierUid":31,"data":{"ticket":{"tableId":"5","guests":4,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3200,"itemCount":6}}})golden"},
    {"add 2001 reply",
     R"golden({"command":141,"sequence":7,"code":0,"message":"","data":{"ticket":{"tableId":"5","guests":3,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"133203126","name":"Café","unitPriceCents":99,"quantity":1,"lineId":"174082680740740201","batchId":"174082680740740200","batchCreatedAt":"2025-03-01T12:00:07.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3299,"itemCount":7}}})golden"},
    {"add 2001 push",
     R"golden({"command":200,"actionType":2001,"userId":7,"cashierUid":31,"data":{"ticket":{"tableId":"5","guests":3,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"133203126","name":"Café","unitPriceCents":99,"quantity":1,"lineId":"174082680740740201","batchId":"174082680740740200","batchCreatedAt":"2025-03-01T12:00:07.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3299,"itemCount":7}}})golden"},
    {"open only 1001 reply",
     R"golden({"command":141,"sequence":8,"code":0,"message":"","data":{"ticket":{"tableId":"8","guests":2,"openedAt":"2025-03-01T12:00:08.641969","lines":[],"amountCents":0,"itemCount":0}}})golden"},
    {"open only 1001 push",
     R"golden({"command":200,"actionType":1001,"userId":7,"cashierUid":31,"data":{"ticket":{"tableId":"8","guests":2,"openedAt":"2025-03-01T12:00:08.641969","lines":[],"amountCents":0,"itemCount":0}}})golden"},
    {"listing 3010 reply",
     R"golden({"command":141,"sequence":9,"code":0,"message":"","data":{"tickets":[{"tableId":"5","guests":3,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"133203126","name":"Café","unitPriceCents":99,"quantity":1,"lineId":"174082680740740201","batchId":"174082680740740200","batchCreatedAt":"2025-03-01T12:00:07.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3299,"itemCount":7},{"tableId":"8","guests":2,"openedAt":"2025-03-01T12:00:08.641969","lines":[],"amountCents":0,"itemCount":0}]}})golden"},
    {"listing 3010 reply recorded",
     R"golden({"command":141,"sequence":10,"code":0,"message":"","data":{"tickets":[{"tableId":"5","guests":3,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"103","name":"茶","unitPriceCents":150,"quantity":3,"lineId":"174082680617283501","batchId":"174082680617283500","batchCreatedAt":"2025-03-01T12:00:06.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"133203126","name":"Café","unitPriceCents":99,"quantity":1,"lineId":"174082680740740201","batchId":"174082680740740200","batchCreatedAt":"2025-03-01T12:00:07.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":3299,"itemCount":7},{"tableId":"8","guests":2,"openedAt":"2025-03-01T12:00:08.641969","lines":[],"amountCents":0,"itemCount":0}]}})golden"},
    {"duplicate reply",
     R"golden({"command":141,"sequence":11,"code":0,"message":"","data":{"ticket":{"tableId":"5","guests":4,"openedAt":"2025-03-01T12:00:04.938268","lines":[{"productId":"101","name":"宫保鸡丁","unitPriceCents":1250,"quantity":2,"lineId":"174082680493826801","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0},{"productId":"102","name":"米饭","unitPriceCents":250,"quantity":1,"lineId":"174082680493826802","batchId":"174082680493826800","batchCreatedAt":"2025-03-01T12:00:04.000","batchCashierUid":31,"kitchenStatus":0}],"amountCents":2750,"itemCount":3},"duplicate":true}})golden"},
    {"settle 2007 reply",
     R"golden({"command":141,"sequence":12,"code":0,"message":"","data":{"clearedTableId":"5","ok":true}})golden"},
    {"settle 2007 push",
     R"golden({"command":200,"actionType":2007,"userId":7,"cashierUid":31,"data":{"clearedTableId":"5","ok":true}})golden"},
    {"void 2006 reply",
     R"golden({"command":141,"sequence":13,"code":0,"message":"","data":{"clearedTableId":"8","voided":true,"ok":true}})golden"},
    {"void 2006 push",
     R"golden({"command":200,"actionType":2006,"userId":7,"cashierUid":31,"data":{"clearedTableId":"8","voided":true,"ok":true}})golden"},
    {"failure reply",
     R"golden({"command":141,"sequence":14,"code":-1,"message":"Bad state: 桌台未开台或已清台"})golden"},
    {"unknown command reply",
     R"golden({"command":141,"sequence":15,"code":-1,"message":"未知命令 99"})golden"},
    {"hello refused",
     R"golden({"command":110,"sequence":1,"ok":false,"message":"未通过主机验证"})golden"},
};
