#pragma once
// The service's side of the text on the wire. The operator's program speaks
// the Windows-1251 code page; the service stores and sends text in it. The
// form encoding of requests and the URL encoding of reply texts are declared in
// sim_service.h (the tests check them) and defined beside these.

#include <QByteArray>
#include <QString>

namespace simservice {

QByteArray toCodePage(const QString &text);
QString fromCodePage(const QByteArray &bytes);

} // namespace simservice
