/*
 * Parses the command line into a ServiceConfig and opens the data folder. It then either runs one
 * administrative subcommand and exits, or optionally seeds demo data and starts the server on the
 * Qt event loop. Exit code 2 means bad arguments, and 1 means that opening, a subcommand, seeding
 * or startup failed. SIGINT and SIGTERM are carried through a socket pair into the event loop,
 * where the server is stopped before the application quits. A message filter installed first drops
 * two known handoff warnings.
 */
#include "admin_commands.h"
#include "chat_server.h"
#include "demo_seeder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 0 is read by the event loop and index 1 is written by the signal handler. Both stay -1
// when socketpair fails, and then no handler is installed.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // Only async-signal-safe work here; the event loop picks it up from the pipe.
    const char c = 1;
    // Writing one byte is the whole job. Its result is ignored because nothing can be done about a
    // failure inside a signal handler.
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

QtMessageHandler defaultHandler = nullptr;

// The HTTP server is fed connections that the port listener accepted, through a server object
// that does not listen itself; Qt warns about that on every connection. Those two lines say
// nothing useful, so they are dropped; everything else goes to the default handler.
void filterHandoffNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg &&
        (text.startsWith(
             QLatin1String("QTcpServer::nextPendingConnection() called while not listening")) ||
         (text.contains(QLatin1String("HandoffServer")) &&
          text.contains(QLatin1String("is not listening")))))
        return;
    // defaultHandler holds whatever handler Qt had before main installed this filter.
    defaultHandler(type, context, text);
}

bool parseListen(const QString& text, ServiceConfig& config) {
    // lastIndexOf keeps the colons of IPv6 hosts, so "[::1]:8080" splits into "[::1]" and "8080".
    // A colon at position 0, meaning no host, is rejected.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QString host = text.left(colon);
    // Brackets around an IPv6 literal are stripped before the address is parsed.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // "localhost" is the only host name mapped. Any other name gives a null QHostAddress and
    // fails.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                                  : host);
    // A negative or non-numeric port fails toUInt, and anything above 65535 is rejected.
    if (!ok || port > 65535 || address.isNull())
        return false;
    config.host = address;
    config.port = quint16(port);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The filter is installed before QCoreApplication exists, so warnings raised during startup
    // also pass through it.
    defaultHandler = qInstallMessageHandler(filterHandoffNoise);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("selvarin-service"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Selvarin chat service.\n\nSubcommands (run against --data, no listening):\n"
        "  post-alert --workspace SLUG --title TEXT --body TEXT\n"
        "  set-version --build N --app-version TEXT [--url URL] [--force] [--notes TEXT] "
        "[--size BYTES] [--platform NAME]"));
    p.addHelpOption();
    p.addOptions({
        {"data", "Data folder (database, media, mail, keys).", "dir"},
        {"listen", "Address and port, default 127.0.0.1:8765.", "host:port", "127.0.0.1:8765"},
        {"tls-cert", "PEM certificate; with --tls-key serves HTTPS and WSS.", "file"},
        {"tls-key", "PEM private key.", "file"},
        {"seed-demo", "Create the demo workspace once and list its colleagues."},
        {"demo-password", "Password of the demo colleagues.", "text", "selvarin-demo"},
        {"access-ttl", "Access-token lifetime in seconds (default 900).", "seconds", "900"},
        {"upload-limit", "Largest accepted request body in bytes (default 2 GiB).", "bytes",
         QString::number(2LL * 1024 * 1024 * 1024)},
        {"media-room-url", "Media server address handed out for calls.", "url",
         "ws://127.0.0.1:7880"},
        {"workspace", "post-alert: workspace address.", "slug"},
        {"title", "post-alert: title.", "text"},
        {"body", "post-alert: text.", "text"},
        {"build", "set-version: latest build number.", "n"},
        {"app-version", "set-version: latest version text.", "text"},
        {"url", "set-version: installer address.", "url"},
        {"force", "set-version: older builds must update."},
        {"notes", "set-version: release notes.", "text"},
        {"size", "set-version: installer size in bytes.", "bytes", "0"},
        {"platform", "set-version: platform name.", "name", "windows"},
    });
    p.addPositionalArgument("command", "Optional: post-alert or set-version.");
    // process answers --help and unknown options by itself and exits.
    p.process(app);

    QTextStream out(stdout);
    if (!p.isSet("data")) {
        out << "--data DIR is required" << Qt::endl;
        return 2;
    }
    ServiceConfig config;
    config.dataDir = p.value("data");
    config.tlsCertFile = p.value("tls-cert");
    config.tlsKeyFile = p.value("tls-key");
    config.mediaRoomUrl = p.value("media-room-url");
    bool ok = false;
    // ok is reused for each numeric option and read right after its own conversion.
    config.accessTtlSecs = p.value("access-ttl").toLongLong(&ok);
    if (!ok || config.accessTtlSecs < 1) {
        out << "--access-ttl must be a positive number of seconds" << Qt::endl;
        return 2;
    }
    config.uploadLimitBytes = p.value("upload-limit").toLongLong(&ok);
    if (!ok || config.uploadLimitBytes < 1) {
        out << "--upload-limit must be a positive number of bytes" << Qt::endl;
        return 2;
    }
    if (!parseListen(p.value("listen"), config)) {
        out << "--listen must look like 127.0.0.1:8765" << Qt::endl;
        return 2;
    }
    // Either both TLS files are given or neither; one alone is an argument error.
    if (config.tlsCertFile.isEmpty() != config.tlsKeyFile.isEmpty()) {
        out << "--tls-cert and --tls-key go together" << Qt::endl;
        return 2;
    }

    ChatServer server(config);
    QString error;
    // open runs before any subcommand, so admin commands and seeding work on the data folder
    // without the server listening.
    if (!server.open(&error)) {
        out << "cannot open the data folder: " << error << Qt::endl;
        return 1;
    }
    const QStringList args = p.positionalArguments();
    if (!args.isEmpty()) {
        const QString command = args.first();
        // Subcommands return before start, so nothing listens while they run.
        if (command == QLatin1String("post-alert"))
            return AdminCommands::postAlert(server.context(), p.value("workspace"),
                                            p.value("title"), p.value("body"), out)
                       ? 0
                       : 1;
        if (command == QLatin1String("set-version")) {
            AdminCommands::VersionAnswer v;
            v.platform = p.value("platform");
            // build and size are converted without a check, so unparsable text becomes 0.
            v.build = p.value("build").toLongLong();
            v.version = p.value("app-version");
            v.downloadUrl = p.value("url");
            v.force = p.isSet("force");
            v.notes = p.value("notes");
            v.fileSize = p.value("size").toLongLong();
            return AdminCommands::setVersion(server.context(), v, out) ? 0 : 1;
        }
        out << "unknown command " << command << Qt::endl;
        return 2;
    }
    // Seeding happens only on a normal start and before start; if it fails, the process exits with
    // code 1.
    if (p.isSet("seed-demo") &&
        !DemoSeeder::seed(server.context(), p.value("demo-password"), out)) {
        out << "the demo workspace could not be created" << Qt::endl;
        return 1;
    }
    if (!server.start(&error)) {
        out << "cannot start: " << error << Qt::endl;
        return 1;
    }
    out << "selvarin-service listening on "
        << (config.tlsCertFile.isEmpty() ? "http://" : "https://") << config.host.toString() << ':'
        << server.port() << Qt::endl;

    // The socket pair acts as a self-pipe. If it cannot be made, signals keep their default
    // behaviour.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server]() {
            char c;
            // The byte is drained so the notifier does not fire again for the same signal.
            [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
            qInfo() << "[service] stopping";
            server.stop();
            QCoreApplication::quit();
        });
        // Handlers are installed only after the notifier is connected, so a signal never writes
        // into a pipe that nobody reads.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    return app.exec();
}
