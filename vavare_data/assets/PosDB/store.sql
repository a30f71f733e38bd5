-- Store data of the client database: settings, the signed-in merchant, staff and catalogue.
-- Written by the store download and the push log; read by the store readers, staff login,
-- kitchen printing and the product tax look-up.
--
-- Types are chosen so that a value reads back with the kind it was written with: ids and job
-- numbers that may carry leading zeros are TEXT, 64-bit row ids and flags INTEGER, prices
-- REAL (cents / 100). Key columns are NOT NULL and UNIQUE rather than rowid aliases, so a row
-- written without its id fails instead of getting a made-up one.

-- Key-value settings: the device session row and the print settings copied from the back office.
CREATE TABLE systemSetting (
    id TEXT NOT NULL PRIMARY KEY,
    value TEXT
);

-- The signed-in merchant's login, at most one row. UserId is the merchant id as the cloud gives
-- it, kept as text.
CREATE TABLE owner (
    account TEXT,
    password TEXT,
    isMaster INTEGER,
    version TEXT,
    type TEXT,
    UserId TEXT,
    ParentUserId TEXT,
    IsChainStore INTEGER,
    IsUserGroupParent INTEGER
);

-- Cashiers. password holds only a salted one-way hash (or a plain value stored before hashing).
CREATE TABLE cashier (
    uId INTEGER NOT NULL UNIQUE,
    userId INTEGER,
    jobNumber TEXT,
    name TEXT,
    password TEXT,
    tel TEXT,
    enable INTEGER,
    authFrontend INTEGER,
    authBackend INTEGER,
    createdDatetime TEXT,
    updatedDatetime TEXT,
    limitProductAuth INTEGER
);
CREATE INDEX cashier_user_job ON cashier (userId, jobNumber);

-- Access rights of a cashier, one row per right; authUId is a piece of the back office's list
-- exactly as it came.
CREATE TABLE cashierAuth (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    userId INTEGER,
    cashierUId INTEGER,
    authUId TEXT,
    enable INTEGER,
    createdDatetime TEXT,
    updatedDatetime TEXT
);
CREATE INDEX cashierAuth_cashier ON cashierAuth (cashierUId);

-- The back office's printers with their print rules (orderPrintTypeRule is a JSON text).
CREATE TABLE userPrinterEx (
    uid INTEGER NOT NULL UNIQUE,
    userId INTEGER,
    name TEXT,
    printType INTEGER,
    restaurantArea INTEGER,
    orderPrintTypeRule TEXT,
    printSize INTEGER,
    printSort INTEGER,
    portTypeRule TEXT
);

-- Dish categories; userId 0 or NULL marks a category shared by every merchant.
CREATE TABLE category (
    uId INTEGER NOT NULL UNIQUE,
    s_id TEXT,
    userId INTEGER,
    parentId INTEGER,
    categoryImagePath TEXT,
    name TEXT,
    enable INTEGER,
    categoryOrder INTEGER,
    createdDatetime TEXT,
    updatedDatetime TEXT,
    categoryType INTEGER,
    isRawMeterial INTEGER,
    mnemonicCode TEXT,
    printer TEXT
);
CREATE INDEX category_user ON category (userId);

-- Dishes. The download writes the first block of columns, the push log also the kitchen names,
-- printers and stock. tax has no declared type on purpose: a rate stays the integer or real
-- number it was written as (21 or 10.5), and a text stays a text for its readers to parse.
CREATE TABLE product (
    uId INTEGER NOT NULL UNIQUE,
    userId INTEGER,
    name TEXT,
    barcode TEXT,
    sellPrice REAL,
    enable INTEGER,
    categoryUId INTEGER,
    createdDatetime TEXT,
    updatedDatetime TEXT,
    isGift INTEGER,
    isCaseProduct INTEGER,
    nostock INTEGER,
    tax,
    s_id TEXT,
    id TEXT,
    nameKitchenPrint INTEGER,
    nameZh TEXT,
    nameZhKitchenPrint INTEGER,
    nameEs TEXT,
    nameEsKitchenPrint INTEGER,
    nameEn TEXT,
    nameEnKitchenPrint INTEGER,
    buyPrice REAL,
    stock NUMERIC,
    attribute1 TEXT,
    attribute5 TEXT,
    attribute6 TEXT,
    attribute7 TEXT,
    attribute10 INTEGER,
    FullBarcode TEXT,
    customerPrice REAL,
    pinyin TEXT,
    shortcut TEXT,
    level TEXT,
    printer TEXT,
    kds TEXT,
    ads TEXT,
    maxStock NUMERIC,
    minStock NUMERIC,
    sellPrice2 REAL,
    isPoint INTEGER,
    isCustomerDiscount INTEGER,
    supplierUId INTEGER,
    purchasePrice REAL,
    isPrintTag INTEGER,
    tagContent TEXT
);
CREATE INDEX product_user ON product (userId);
CREATE INDEX product_sku ON product (s_id);
