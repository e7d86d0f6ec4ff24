#pragma once

#include <QStringList>
#include <QtGlobal>

namespace selvarin::test {

// Records every log line written while it lives (and still passes them on),
// so tests can assert what was logged and that no secret ever was.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;
    // The first captured line containing `fragment`, or an empty text.
    QString lineContaining(const QString& fragment) const;
    void clear();
};

} // namespace selvarin::test
