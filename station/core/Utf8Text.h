#pragma once

// UTF-8 bytes of a value (a name, a remark, an id) read as text, kept as sent.

#include <QByteArrayView>
#include <QString>

namespace station {

// Unlike QString::fromUtf8, a leading U+FEFF stays part of the text: Qt takes it for a
// byte-order mark and drops it, so a name that begins with one would lose one at every read.
// Only whole documents (files, HTTP bodies) may carry a byte-order mark of their own.
QString fromUtf8Text(QByteArrayView utf8);

} // namespace station
