/*
 * Decodes UTF-8 to text, switching to an explicit decoder when a leading U+FEFF must survive.
 */
#include "station/core/Utf8Text.h"

#include <QStringDecoder>

namespace station {

QString fromUtf8Text(QByteArrayView utf8)
{
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace station
