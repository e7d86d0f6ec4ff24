/*
 * Writes each outgoing message as a .eml file in the folder given at construction, instead of
 * delivering it, and appends a tab-separated summary line to mail.log in the same folder. A file
 * name joins the UTC time to the millisecond, a per-instance counter and a reduced recipient
 * address, so two sends within one millisecond still get distinct names.
 */
#include "mail_sink.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

MailSink::MailSink(QString folder) : _folder(std::move(folder)) {
    QDir().mkpath(_folder);
}

bool MailSink::send(const QString& to, const QString& subject, const QString& body) {
    // The address only names the file after being reduced to safe characters.
    QString safe = to.toLower();
    safe.replace(QRegularExpression(QStringLiteral("[^a-z0-9@._-]")), QStringLiteral("_"));
    const auto stamp = QDateTime::currentDateTimeUtc();
    // The counter is zero-padded to four digits and keeps counting past 9999 with more digits.
    const QString name = QStringLiteral("%1-%2-%3.eml")
                             .arg(stamp.toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(++_sequence, 4, 10, QLatin1Char('0'))
                             .arg(safe.left(100));
    QFile f(QDir(_folder).filePath(name));
    // If the file cannot be created, send returns false before the log is touched.
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QString mail = QStringLiteral("To: %1\r\nFrom: Selvarin <no-reply@selvarin.local>\r\n"
                                        "Subject: %2\r\nDate: %3\r\n\r\n%4\r\n")
                             .arg(to, subject, stamp.toString(Qt::RFC2822Date), body);
    f.write(mail.toUtf8());
    f.close();
    QFile log(QDir(_folder).filePath(QStringLiteral("mail.log")));
    if (log.open(QIODevice::Append)) {
        QString line = body;
        // Newlines are flattened so each message takes one log line. If the log cannot be opened,
        // the send still counts as done.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        log.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                      .arg(stamp.toString(Qt::ISODateWithMs), to, subject, line)
                      .toUtf8());
    }
    qInfo().noquote() << "[mail] sent" << subject << "to" << to;
    return true;
}
