-- The store's floor plan: areas and their tables. Part of the client database (written by the
-- store download and the push log) and of the host database, where the open-order store looks a
-- table's area up.

CREATE TABLE restaurantArea (
    uId INTEGER NOT NULL UNIQUE,
    name TEXT,
    userId INTEGER,
    areaType INTEGER,
    seatingFeeName TEXT
);
CREATE INDEX restaurantArea_user ON restaurantArea (userId);

-- number is the table's label as the back office numbers it ("01" keeps its zero).
CREATE TABLE restaurantTable (
    uId INTEGER NOT NULL UNIQUE,
    restaurantAreaUId INTEGER,
    number TEXT,
    name TEXT,
    enable INTEGER,
    createdDatetime TEXT,
    updatedDatetime TEXT,
    tableOrder INTEGER,
    tableType INTEGER,
    seatingQuantity INTEGER,
    seatingFee REAL,
    seatingMinFeeLimit REAL
);
