/*
 * Streams a request body from an ordered list of pieces, each a byte array or an open file, and
 * reports its full length before reading starts. Pieces are appended first. readData walks them
 * using _index and _offsetInPiece, while _read and _total drive bytesAvailable and atEnd.
 */
#include "services/request_body_device.h"

#include <QFile>

namespace selvarin {

RequestBodyDevice::RequestBodyDevice(QObject* parent) : QIODevice(parent) {
    // Opened at construction so the body can be read at once. Writes are refused through
    // writeData.
    open(QIODevice::ReadOnly);
}

RequestBodyDevice::~RequestBodyDevice() = default;

void RequestBodyDevice::appendBytes(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    auto piece = std::make_shared<Piece>();
    piece->bytes = bytes;
    piece->size = bytes.size();
    _total += piece->size;
    _pieces.append(piece);
}

bool RequestBodyDevice::appendFile(const QString& path, QString* error) {
    auto piece = std::make_shared<Piece>();
    piece->file = std::make_unique<QFile>(path);
    if (!piece->file->open(QIODevice::ReadOnly)) {
        if (error)
            *error = piece->file->errorString();
        return false;
    }
    // The size is fixed when the file is appended. If the file later shrinks, readData reports an
    // error instead of sending a short body.
    piece->size = piece->file->size();
    _total += piece->size;
    _pieces.append(piece);
    return true;
}

qint64 RequestBodyDevice::bytesAvailable() const {
    // Adds whatever QIODevice has buffered but not yet handed out to the bytes still unread in the
    // pieces.
    return (_total - _read) + QIODevice::bytesAvailable();
}

bool RequestBodyDevice::atEnd() const {
    return _read >= _total && QIODevice::bytesAvailable() == 0;
}

qint64 RequestBodyDevice::readData(char* data, qint64 maxSize) {
    qint64 done = 0;
    while (done < maxSize && _index < _pieces.size()) {
        Piece& piece = *_pieces[_index];
        // A read can span pieces. For example, with pieces of 10 and 5 bytes, a read of 12 copies
        // all 10, moves to the second piece and copies 2.
        const qint64 want = qMin(maxSize - done, piece.size - _offsetInPiece);
        qint64 got = 0;
        if (piece.file) {
            got = piece.file->read(data + done, want);
            if (got < 0) {
                setErrorString(piece.file->errorString());
                // Bytes already copied in this call are returned first, so the caller receives
                // them before the error is reported on a later read.
                return done > 0 ? done : -1;
            }
            if (got == 0 && want > 0) {
                // The file shrank while it was being sent.
                setErrorString(QStringLiteral("The file changed while it was being sent"));
                return done > 0 ? done : -1;
            }
        } else {
            memcpy(data + done, piece.bytes.constData() + _offsetInPiece, size_t(want));
            got = want;
        }
        done += got;
        _offsetInPiece += got;
        _read += got;
        if (_offsetInPiece >= piece.size) {
            ++_index;
            _offsetInPiece = 0;
        }
    }
    // -1 signals the end once every piece is consumed.
    if (done == 0 && _index >= _pieces.size())
        return -1;
    return done;
}

} // namespace selvarin
