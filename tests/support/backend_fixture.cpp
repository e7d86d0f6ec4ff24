#include "support/backend_fixture.h"

#include <QTcpServer>

namespace selvarin::test {

QString unreachableOrigin() {
    // A port that was free a moment ago and is closed again.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace selvarin::test
