// The form's texts, in the encoding of paths, as Qt's strings, and back.
#pragma once

#include <QFile>

#include <string>

namespace framework {

inline QString Decode(const std::string &text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

inline std::string Encode(const QString &text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace framework
