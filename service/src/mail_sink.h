#pragma once

#include <QString>

// Stands in for an outgoing mail server: each message becomes one .eml file under
// <data>/mail/ and one line in <data>/mail/mail.log, where people and tests pick up codes.
class MailSink {
public:
    explicit MailSink(QString folder);
    bool send(const QString& to, const QString& subject, const QString& body);
    QString folder() const { return _folder; }

private:
    QString _folder;
    int _sequence = 0;
};
