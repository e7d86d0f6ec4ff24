/*
 * Writes each piece of output as raw bytes and flushes its stream at once: JSON objects as one
 * compact line on stdout, reasons on stderr after the program's name, and text unchanged.
 */
#include "cli/cli_output.h"

#include <QJsonDocument>
#include <cstdio>

namespace selvarin::cli {

namespace {

void write(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void CliOutput::line(const QJsonObject& object) {
    write(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void CliOutput::error(const QString& reason) {
    write(stderr, "selvarin-cli: " + reason.toUtf8() + '\n');
}

void CliOutput::text(const QString& text) {
    write(stdout, text.toUtf8());
}

} // namespace selvarin::cli
