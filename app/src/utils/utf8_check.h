#pragma once

#include <QByteArrayView>

namespace Utf8Check {

// Well-formed UTF-8 as strict decoders accept it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isWellFormed(QByteArrayView bytes);

} // namespace Utf8Check
