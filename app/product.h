// The product's name and where its users find help: the one place for these values.
#pragma once

#include <QString>

namespace kavelin::product {

// The application object's title (set as the application name, so that Qt adds nothing to
// window titles) and the main window's caption.
inline const QString kApplicationTitle = QStringLiteral("Kavelin Orvo");
inline const QString kCaptionText = QStringLiteral("Kavelin Orvo 6.0");

inline const QString kHomePageUrl = QStringLiteral("https://kavelin.example.org/");
inline const QString kOnlineHelpUrl = QStringLiteral("https://kavelin.example.org/help/");
inline const QString kMailAddress = QStringLiteral("support@kavelin.example.org");
inline QString MailtoLink() { return QStringLiteral("mailto:") + kMailAddress; }

}  // namespace kavelin::product
