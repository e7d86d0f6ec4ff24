#include "config/theme.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(SelvarinPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Selvarin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Selvarin"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    selvarin::Theme theme;
    qmlRegisterSingletonInstance("Selvarin", 1, 0, "Theme", &theme);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Selvarin/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
