/*
 * Exposes fixed colours, two corner radii and a font family as plain public fields, each published
 * to QML as a CONSTANT MEMBER property, so QML reads the field itself and never waits for a change
 * signal.
 */
#pragma once

#include <QColor>
#include <QObject>

namespace selvarin {

// The one place that holds the program's colours and radii; QML reads it as
// the `Theme` singleton.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fontFamily MEMBER fontFamily CONSTANT)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor text MEMBER text CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor icon MEMBER icon CONSTANT)
    Q_PROPERTY(QColor inputFill MEMBER inputFill CONSTANT)
    Q_PROPERTY(QColor inputBorder MEMBER inputBorder CONSTANT)
    Q_PROPERTY(QColor divider MEMBER divider CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(int radius MEMBER radius CONSTANT)
    Q_PROPERTY(int dialogRadius MEMBER dialogRadius CONSTANT)

public:
    using QObject::QObject;

    QString fontFamily = QStringLiteral("Segoe UI");
    // The colours are QRgb literals in 0xAARRGGBB form; changing a field at run time would not
    // reach QML bindings, which treat every property as constant.
    QColor primary{0xFF004E89u};
    QColor secondary{0xFF002962u};
    QColor error{0xFFC00021u};
    QColor background{0xFFF4F7FBu};
    QColor text{0xFF0A1B3Du};
    QColor muted{0xFF8A98A8u};
    QColor icon{0xFF4A5C72u};
    QColor inputFill{0xFFEFF3F8u};
    QColor inputBorder{0xFFEDF1F7u};
    QColor divider{0xFFE2E8F0u};
    QColor surface{0xFFFFFFFFu};
    int radius = 12;
    int dialogRadius = 20;
};

} // namespace selvarin
