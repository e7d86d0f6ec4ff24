#pragma once

#include <QIODevice>
#include <QList>
#include <memory>

class QFile;

namespace selvarin {

// A request body that can be read exactly once, from pieces of memory and
// files in turn. The network layer of Qt 6.4 silently sends a request again
// (even a POST) when a connection closes before the answer begins; it does so
// only when it can rewind the body. Refusing to rewind leaves the decision to
// send again to ApiService, which repeats reads once and never anything else.
class RequestBodyDevice : public QIODevice {
    Q_OBJECT
public:
    explicit RequestBodyDevice(QObject* parent = nullptr);
    ~RequestBodyDevice() override;

    void appendBytes(const QByteArray& bytes);
    // Fails (and returns false) when the file cannot be opened for reading.
    bool appendFile(const QString& path, QString* error);

    // Total size of the body, for the Content-Length header.
    qint64 totalSize() const { return _total; }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Piece {
        QByteArray bytes;
        std::unique_ptr<QFile> file;
        qint64 size = 0;
    };
    QList<std::shared_ptr<Piece>> _pieces;
    qsizetype _index = 0;
    qint64 _offsetInPiece = 0;
    qint64 _total = 0;
    qint64 _read = 0;
};

} // namespace selvarin
