// Texts between the program (UTF-8 std::string) and Qt (QString), and the one place that turns a
// CR LF of the program's messages into the line break a Qt widget shows.
#pragma once

#include <QString>
#include <string>

namespace korvex::ui {

inline QString ToQt(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

inline std::string FromQt(const QString& text) {
  return text.toStdString();
}

}  // namespace korvex::ui
