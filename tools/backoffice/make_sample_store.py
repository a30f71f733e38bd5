#!/usr/bin/env python3
"""Writes sample-store.json: one merchant with a few cashiers, categories, about 250 dishes
with Chinese and Spanish names and VAT rates, three areas and 25 tables, and the pending push
log that brings a station the store's two kitchen printers (the kitchen and the bar) and tells
each dish and drink which of them it prints on.

Run it from this folder: python3 make_sample_store.py
"""
import json
import random

random.seed(20240601)

CATEGORIES = [
    ("101", "凉菜", "Entrantes fríos", 10),
    ("102", "热菜", "Platos calientes", 10),
    ("103", "海鲜", "Mariscos", 10),
    ("104", "汤类", "Sopas", 10),
    ("105", "主食", "Arroces y fideos", 10),
    ("106", "点心", "Dim sum", 10),
    ("107", "饮料", "Refrescos", 10),
    ("108", "酒水", "Vinos y cervezas", 21),
]

BASES = {
    "101": [("拍黄瓜", "Pepino aliñado"), ("凉拌木耳", "Setas negras aliñadas"), ("皮蛋豆腐", "Tofu con huevo centenario"),
            ("口水鸡", "Pollo en salsa picante"), ("夫妻肺片", "Ternera en aceite de chile"), ("凉拌海带", "Algas aliñadas")],
    "102": [("宫保鸡丁", "Pollo Kung Pao"), ("鱼香肉丝", "Cerdo al estilo Yuxiang"), ("麻婆豆腐", "Tofu Mapo"),
            ("红烧肉", "Panceta guisada"), ("糖醋里脊", "Lomo agridulce"), ("回锅肉", "Cerdo salteado dos veces"),
            ("京酱肉丝", "Cerdo en salsa de Pekín"), ("干煸四季豆", "Judías verdes salteadas")],
    "103": [("清蒸鲈鱼", "Lubina al vapor"), ("椒盐虾", "Gambas con sal y pimienta"), ("蒜蓉扇贝", "Vieiras al ajo"),
            ("辣炒花蛤", "Almejas picantes"), ("水煮鱼", "Pescado en caldo picante"), ("香辣蟹", "Cangrejo picante")],
    "104": [("酸辣汤", "Sopa agripicante"), ("西红柿蛋汤", "Sopa de tomate y huevo"), ("冬瓜排骨汤", "Sopa de costilla y calabaza"),
            ("紫菜蛋花汤", "Sopa de algas y huevo"), ("玉米羹", "Crema de maíz")],
    "105": [("扬州炒饭", "Arroz tres delicias"), ("牛肉炒面", "Tallarines con ternera"), ("白米饭", "Arroz blanco"),
            ("担担面", "Fideos Dan Dan"), ("海鲜炒河粉", "Fideos de arroz con marisco"), ("葱油拌面", "Fideos con cebolleta")],
    "106": [("虾饺", "Har gow de gamba"), ("烧卖", "Siu mai"), ("小笼包", "Xiao long bao"), ("春卷", "Rollitos de primavera"),
            ("叉烧包", "Bollo de cerdo asado"), ("锅贴", "Empanadillas a la plancha")],
    "107": [("可乐", "Coca-Cola"), ("橙汁", "Zumo de naranja"), ("矿泉水", "Agua mineral"), ("冰红茶", "Té helado"),
            ("柠檬水", "Limonada"), ("酸梅汤", "Bebida de ciruela")],
    "108": [("青岛啤酒", "Cerveza Tsingtao"), ("红酒", "Vino tinto"), ("白葡萄酒", "Vino blanco"), ("黄酒", "Vino de arroz"),
            ("二锅头", "Licor Erguotou"), ("生啤", "Cerveza de barril")],
}

# The back office's printers; the drinks print at the bar, everything else in the kitchen.
PRINTERS = [(1, "厨房"), (2, "吧台")]
DRINK_CATEGORIES = ("107", "108")

SIZES = [("", ""), ("（小）", " (pequeño)"), ("（大）", " (grande)"), ("（特辣）", " (extra picante)"), ("（套餐）", " (menú)")]


def main():
    products = []
    uid = 20001
    for cat_uid, _zh, _es, vat in CATEGORIES:
        for size_zh, size_es in SIZES:
            for zh, es in BASES[cat_uid]:
                if len(products) >= 250:
                    break
                if size_zh == "（特辣）" and cat_uid in ("107", "108", "104"):
                    continue
                price = round(random.uniform(1.5, 28.0) * (1.4 if size_zh == "（大）" else 1.0), 2)
                products.append({
                    "uid": str(uid),
                    "name": zh + size_zh,
                    "nameZh": zh + size_zh,
                    "nameEs": es + size_es,
                    "enable": 1,
                    "categoryUid": cat_uid,
                    "sellPrice": f"{price:.2f}",
                    "barcode": f"84{uid:011d}" if cat_uid in ("107", "108") else "",
                    "tax": vat,
                })
                uid += 1
    # Top up to 250 with the house specials.
    n = 1
    while len(products) < 250:
        products.append({
            "uid": str(uid), "name": f"厨师推荐{n}", "nameZh": f"厨师推荐{n}", "nameEs": f"Especial del chef {n}",
            "enable": 1, "categoryUid": "102", "sellPrice": f"{random.uniform(9, 30):.2f}", "barcode": "", "tax": 10,
        })
        uid += 1
        n += 1

    areas = [
        {"uid": "301", "name": "大厅"},
        {"uid": "302", "name": "包间"},
        {"uid": "303", "name": "露台"},
    ]
    tables = []
    layout = [("301", "A", 12, 4), ("302", "V", 5, 10), ("303", "T", 8, 2)]
    order = 0
    tid = 4001
    for area_uid, prefix, count, seats in layout:
        for i in range(1, count + 1):
            tables.append({
                "uid": str(tid), "restaurantAreaUid": area_uid, "number": f"{prefix}{i:02d}",
                "seatingQuantity": seats, "tableOrder": order, "enable": 1,
            })
            tid += 1
            order += 1

    # What the back office pushes once printers are set up: the printers, then every product
    # with the printer it prints on.
    push_logs = [
        {"type": "USER_PRINTER", "operate": "ADD",
         "body": {"userPrinterId": uid, "sellerId": 880001, "printerName": name, "printType": 0, "printSort": 0}}
        for uid, name in PRINTERS
    ]
    for p in products:
        body = {
            "cId": int(p["uid"]), "skuId": p["uid"], "sellerId": 880001,
            "goodsName": p["name"], "goodsNameKitchenPrint": 1, "goodsNameZh": p["nameZh"], "goodsNameEs": p["nameEs"],
            "price": float(p["sellPrice"]), "cCategoryUId": p["categoryUid"], "tax": p["tax"],
            "marketEnable": p["enable"],
            "printer": PRINTERS[1][1] if p["categoryUid"] in DRINK_CATEGORIES else PRINTERS[0][1],
        }
        if p["barcode"]:
            body["sn"] = p["barcode"]
        push_logs.append({"type": "GOODS_SKU", "operate": "EDIT", "body": body})

    store = {
        "merchant": {"account": "demo@vavare.local", "password": "demo1234", "userId": "880001", "company": "示例川菜馆"},
        "cashiers": [
            {"uid": "1001", "jobNumber": "001", "name": "王芳", "password": "1111"},
            {"uid": "1002", "jobNumber": "002", "name": "李强", "password": "2222"},
            {"uid": "1003", "jobNumber": "003", "name": "María López", "password": "3333"},
            {"uid": "1004", "jobNumber": "", "name": "未分配工号", "password": "0000"},
        ],
        "categories": [
            {"uid": c[0], "name": c[1], "nameEs": c[2], "parentUid": "0", "categoryOrder": i, "enable": 1}
            for i, c in enumerate(CATEGORIES)
        ],
        "products": products,
        "areas": areas,
        "tables": tables,
        "pushLogs": push_logs,
    }
    with open("sample-store.json", "w", encoding="utf-8") as f:
        json.dump(store, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print(f"{len(products)} dishes, {len(tables)} tables")


if __name__ == "__main__":
    main()
