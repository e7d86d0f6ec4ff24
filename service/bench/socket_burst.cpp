// Load test for the chat socket: many signed-in sockets on loopback send direct messages in a
// sustained burst; reports confirmed messages per second and the latency from send to
// "message_sent" and from send to the receiver's "new_message".
//
//   bench_service_socket_burst [--users 200] [--per-user 25] [--interval-ms 20]
//
// Every round sends one message from each socket, so the offered load is users * 1000 /
// interval-ms messages per second: the defaults offer 10,000/s and measure the service
// saturated (latency then mostly counts queueing); --interval-ms 100 offers 2,000/s.

#include "account_store.h"
#include "chat_server.h"
#include "password_hasher.h"
#include "token_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Per-socket state: ready turns true on the first pong, and sent counts the messages this socket
// has sent, which also numbers its temp ids.
struct Client {
    qint64 userId = 0;
    QString token;
    QWebSocket* socket = nullptr;
    bool ready = false;
    int sent = 0;
};

// Nearest-rank percentile on a sorted copy: the index is p * (n - 1) rounded half up and clamped
// to the last element. For 200 samples, p 0.5 gives index 100, and p 0.99 gives 197.01 + 0.5, so
// index 197. An empty list gives 0.
double percentile(QList<double> v, double p) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype i =
        std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// CPU seconds (user + system) a process has used so far, read from /proc; the machine is
// shared with the bench client, so this is the figure that does not depend on who else runs.
double processCpuSeconds(qint64 pid) {
    // Returns -1 when the file cannot be read or has too few fields. Both counters are in clock
    // ticks, so 250 ticks at 100 ticks per second give 2.5 s.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the parenthesised command name; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Own CPU time from getrusage: user plus system, with the microseconds folded in.
double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({{"users", "Signed-in sockets.", "n", "200"},
                  {"per-user", "Messages each socket sends.", "n", "25"},
                  {"interval-ms", "Pause between rounds.", "ms", "20"}});
    p.process(app);
    // Options are read with toInt, so a non-numeric value becomes 0.
    const int users = p.value("users").toInt();
    const int perUser = p.value("per-user").toInt();
    const int interval = p.value("interval-ms").toInt();

    QTemporaryDir dir;
    QList<Client> clients(users);
    {
        // Users and tokens are made straight in the data folder; the load is on messaging.
        ServiceConfig config;
        // The setup server opens the temporary data folder only to create accounts. It is
        // destroyed at the end of this block, before the service process is started on the same
        // folder.
        config.dataDir = dir.path();
        ChatServer setup(config);
        QString error;
        if (!setup.open(&error)) {
            std::fprintf(stderr, "setup failed: %s\n", qPrintable(error));
            return 1;
        }
        auto& ctx = setup.context();
        // One active workspace. Every user is an active non-admin sharing a single password hash
        // computed once, and each gets an access token for the socket query.
        const qint64 ws = ctx.accounts->createWorkspace("Bench", "bench", true);
        const QString hash = PasswordHasher::hash("bench-password");
        for (int i = 0; i < users; ++i) {
            clients[i].userId =
                ctx.accounts->createUser(ws, QStringLiteral("u%1@bench.test").arg(i), hash,
                                         QStringLiteral("User"), QString::number(i), false, true);
            clients[i].token = ctx.tokens->issueAccess(clients[i].userId, ws);
        }
    }

    QProcess service;
    // Set SELVARIN_BENCH_SERVICE_LOG to a file name to keep the service log of a run.
    service.setStandardErrorFile(
        qEnvironmentVariable("SELVARIN_BENCH_SERVICE_LOG", QProcess::nullDevice()));
    // Listening on port 0 leaves the port choice to the system. The chosen port is parsed from the
    // service's stdout, which is read until the "listening on" line appears, each read waiting up
    // to 10 seconds.
    service.start(QStringLiteral(SELVARIN_SERVICE_PATH),
                  {"--data", dir.path(), "--listen", "127.0.0.1:0"});
    QString out;
    const QRegularExpression listening("listening on http://127.0.0.1:(\\d+)");
    while (!listening.match(out).hasMatch()) {
        if (!service.waitForReadyRead(10000)) {
            std::fprintf(stderr, "service did not start\n");
            return 1;
        }
        out += QString::fromUtf8(service.readAllStandardOutput());
    }
    const int port = listening.match(out).captured(1).toInt();

    QElapsedTimer clock;
    clock.start();
    // Keys are temp ids of the form "<socket>-<count>"; values are nanoseconds on clock at send
    // time.
    QHash<QString, qint64> sentAt; // temp id -> ns
    QList<double> confirmMs, deliverMs;
    qint64 firstSend = -1, lastConfirm = 0;
    double serviceCpuAtStart = 0, ownCpuAtStart = 0;
    int readyCount = 0;
    const int total = users * perUser;

    // Quits the event loop once as many confirmations and deliveries have arrived as messages were
    // planned.
    auto finishIfDone = [&]() {
        if (confirmMs.size() == total && deliverMs.size() == total)
            app.quit();
    };

    for (int i = 0; i < users; ++i) {
        auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &app);
        clients[i].socket = s;
        // Each socket pings on connect; its first pong marks it ready, and sending begins only
        // when all sockets are ready.
        QObject::connect(s, &QWebSocket::connected, s,
                         [s]() { s->sendTextMessage(R"({"action":"ping","ts":0,"idle":false})"); });
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [&, i](const QString& text) {
            const auto frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString type = frame.value("type").toString();
            if (type == "pong" && !clients[i].ready) {
                clients[i].ready = true;
                ++readyCount;
            } else if (type == "message_sent") {
                const QString temp = frame.value("temp_id").toString();
                const qint64 now = clock.nsecsElapsed();
                confirmMs.append(double(now - sentAt.value(temp)) / 1e6);
                lastConfirm = now;
                finishIfDone();
            } else if (type == "new_message") {
                // Content was sent as "b:" plus the temp id, so dropping the first two characters
                // recovers the key: "b:17-3" gives "17-3".
                const QString temp =
                    frame.value("message").toObject().value("content").toString().mid(2);
                deliverMs.append(double(clock.nsecsElapsed() - sentAt.value(temp)) / 1e6);
                finishIfDone();
            }
        });
        // The access token travels in the query string of the socket URL.
        s->open(QUrl(
            QStringLiteral("ws://127.0.0.1:%1/ws/chat/?token=%2").arg(port).arg(clients[i].token)));
    }

    QTimer rounds;
    // Each tick sends one message from every socket that still has some left, to the next socket's
    // user in a ring, so with 200 users socket 199 writes to socket 0's user. The first send fixes
    // the start time and both CPU baselines. A tick in which no socket sent stops the timer.
    QObject::connect(&rounds, &QTimer::timeout, &app, [&]() {
        if (readyCount < users)
            return;
        bool any = false;
        for (int i = 0; i < users; ++i) {
            Client& c = clients[i];
            if (c.sent >= perUser)
                continue;
            any = true;
            // Temp ids are unique per message: socket 3's fifth message is "3-4".
            const QString temp = QStringLiteral("%1-%2").arg(i).arg(c.sent++);
            const qint64 to = clients[(i + 1) % users].userId;
            const qint64 now = clock.nsecsElapsed();
            if (firstSend < 0) {
                firstSend = now;
                serviceCpuAtStart = processCpuSeconds(service.processId());
                ownCpuAtStart = ownCpuSeconds();
            }
            sentAt.insert(temp, now);
            c.socket->sendTextMessage(
                QString::fromUtf8(QJsonDocument(QJsonObject{{"action", "send_message"},
                                                            {"receiver_id", to},
                                                            {"content", "b:" + temp},
                                                            {"temp_id", temp}})
                                      .toJson(QJsonDocument::Compact)));
        }
        if (!any)
            rounds.stop();
    });
    rounds.start(interval);
    // Hard limit: after 180 seconds the loop quits with whatever has arrived.
    QTimer::singleShot(180000, &app, &QCoreApplication::quit);
    app.exec();
    const double serviceCpu = processCpuSeconds(service.processId()) - serviceCpuAtStart;
    const double ownCpu = ownCpuSeconds() - ownCpuAtStart;

    // The throughput span runs from the first send to the last confirmation.
    const double seconds = double(lastConfirm - firstSend) / 1e9;
    std::printf("sockets %d, messages sent %d, confirmed %lld, received %lld\n", users, total,
                static_cast<long long>(confirmMs.size()), static_cast<long long>(deliverMs.size()));
    std::printf("confirmed per second: %.0f (over %.2f s)\n",
                seconds > 0 ? double(confirmMs.size()) / seconds : 0.0, seconds);
    std::printf("send -> message_sent: median %.1f ms, p99 %.1f ms\n", percentile(confirmMs, 0.5),
                percentile(confirmMs, 0.99));
    std::printf("send -> new_message:  median %.1f ms, p99 %.1f ms\n", percentile(deliverMs, 0.5),
                percentile(deliverMs, 0.99));
    // CPU cost per message divides each process's CPU use since the first send by the confirmed
    // count.
    if (!confirmMs.isEmpty())
        std::printf("cpu per message: service %.0f us, bench client %.0f us\n",
                    serviceCpu * 1e6 / double(confirmMs.size()),
                    ownCpu * 1e6 / double(confirmMs.size()));
    for (auto& c : clients)
        c.socket->abort();
    service.terminate();
    service.waitForFinished(10000);
    // Exits 0 only when every message was confirmed; the delivery count does not affect the exit
    // code.
    return confirmMs.size() == total ? 0 : 1;
}
