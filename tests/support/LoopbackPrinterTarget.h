#pragma once

// The kitchen settings' target of a network printer on 127.0.0.1, as a fake printer listens.

#include "station/printing/KitchenPrintTarget.h"

#include <QString>

namespace station::test {

inline KitchenPrintTarget loopbackPrinterTarget(int port)
{
    KitchenPrintTarget target;
    target.kind = KitchenTransportKind::network;
    target.host = QStringLiteral("127.0.0.1");
    target.port = port;
    return target;
}

} // namespace station::test
