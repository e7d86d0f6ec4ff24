// The command-line front end against the real reference service: two
// colleagues sign in from their own profiles, read their workspace, send each
// other messages and files, and call each other from separate processes, as
// a script would. Sessions are kept
// in a throwaway gnome-keyring on a private session bus, started here.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <memory>

namespace {

const char* kPrivateBusEnv = "SELVARIN_PRIVATE_SESSION_BUS";
const QString kPassword = QStringLiteral("cli-demo-pass");
// Generous: the machine may be busy, and none of these waits stands for a
// protocol timeout.
constexpr int kWaitMs = 60000;

// Everything any command printed, on either stream, for the check that no
// secret ever shows.
QByteArray gTranscript;

using LinePredicate = std::function<bool(const QJsonObject&)>;

LinePredicate isEvent(const QString& event) {
    return [event](const QJsonObject& line) { return line.value("event").toString() == event; };
}

LinePredicate isFrame(const QString& type, const std::function<bool(const QJsonObject&)>& also) {
    return [type, also](const QJsonObject& line) {
        return line.value("type").toString() == type && also(line);
    };
}

LinePredicate isState(const QString& state) {
    return [state](const QJsonObject& line) {
        return line.value("event").toString() == "state" && line.value("state").toString() == state;
    };
}

// One selvarin-cli process and the JSON lines it printed so far.
class Cli {
public:
    Cli(const QProcessEnvironment& env, const QString& profile, const QStringList& args) {
        _process.setProcessEnvironment(env);
        _process.setProgram(QStringLiteral(SELVARIN_CLI_PATH));
        _process.setArguments(args + QStringList{"--profile", profile});
    }
    ~Cli() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    void start(const QByteArray& input = {}) {
        _process.start();
        if (!input.isNull())
            _process.write(input);
        _process.closeWriteChannel();
    }

    bool waitForLine(const LinePredicate& wanted) {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            read();
            for (const QJsonObject& line : _lines)
                if (wanted(line))
                    return true;
            if (_process.state() == QProcess::NotRunning)
                return false;
            _process.waitForReadyRead(200);
        }
        return false;
    }

    // The exit status once the process ended by itself; -1 when it did not.
    int finish() {
        // waitForFinished() says false for a process that has already ended.
        if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(kWaitMs))
            return -1;
        read();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    void terminate() { _process.terminate(); }
    void interrupt() { ::kill(pid_t(_process.processId()), SIGINT); }
    const QList<QJsonObject>& lines() const { return _lines; }
    const QString& errors() const { return _errors; }
    QString output() const { return QString::fromUtf8(_out); }
    QString diagnostics() const { return output() + u'\n' + _errors; }

private:
    void read() {
        const QByteArray out = _process.readAllStandardOutput();
        const QByteArray errors = _process.readAllStandardError();
        gTranscript += out + errors;
        _out += out;
        _errors += QString::fromUtf8(errors);
        qsizetype end;
        while ((end = _out.indexOf('\n', _parsed)) >= 0) {
            const QByteArray text = _out.mid(_parsed, end - _parsed);
            _parsed = end + 1;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            // A line that is not one JSON object is kept so that checks on it fail visibly.
            _lines.append(doc.isObject() ? doc.object()
                                         : QJsonObject{{"not_json", QString::fromUtf8(text)}});
        }
    }

    QProcess _process;
    QByteArray _out;
    qsizetype _parsed = 0;
    QString _errors;
    QList<QJsonObject> _lines;
};

} // namespace

class TestE2eCli : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _data;
    QProcess _service;
    QString _serviceAddress; // host:port, kept across a restart
    QByteArray _serviceLog;
    QHash<QString, QString> _emails; // first name to e-mail
    QProcessEnvironment _env;
    QString _ada, _grace; // profile folders
    qint64 _adaId = 0, _graceId = 0;

    // Runs one command to its end.
    std::unique_ptr<Cli> run(const QString& profile, const QStringList& args,
                             const QByteArray& input = {},
                             const QProcessEnvironment* env = nullptr) {
        auto cli = std::make_unique<Cli>(env ? *env : _env, profile, args);
        cli->start(input);
        return cli;
    }

    std::unique_ptr<Cli> startCli(const QString& profile, const QStringList& args) {
        auto cli = std::make_unique<Cli>(_env, profile, args);
        cli->start();
        return cli;
    }

    // Starts the service on its data folder; its origin, or empty when it
    // did not say it was listening.
    QString startService(const QString& listen, const QStringList& extra = {}) {
        _service.setProgram(QStringLiteral(SELVARIN_SERVICE_PATH));
        _service.setArguments(QStringList{"--data", _data.path(), "--listen", listen,
                                          "--demo-password", kPassword, "--access-ttl", "900"} +
                              extra);
        _service.start();
        if (!_service.waitForStarted())
            return {};
        const QRegularExpression listening("listening on (http://([0-9.]+:[0-9]+))");
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            readServiceLog();
            if (auto m = listening.match(QString::fromUtf8(_serviceLog)); m.hasMatch()) {
                _serviceAddress = m.captured(2);
                return m.captured(1);
            }
        }
        return {};
    }

    bool stopService() {
        _service.terminate();
        return _service.waitForFinished(10000);
    }

    // Everything the service printed so far. The pipes are read only when
    // asked, so this takes what is there until the service is quiet a moment.
    const QByteArray& readServiceLog() {
        do {
            _serviceLog += _service.readAllStandardOutput();
            _serviceLog += _service.readAllStandardError();
        } while (_service.state() == QProcess::Running && _service.waitForReadyRead(200));
        return _serviceLog;
    }

    // The uploads the service has stored.
    int storedMediaFiles() const {
        int n = 0;
        QDirIterator it(_data.filePath("media"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    // How many messages of a conversation's newest page have this text.
    qsizetype countInHistory(const QString& profile, qint64 otherId, const QString& text) {
        auto history = run(profile, {"history", QString::number(otherId)});
        if (history->finish() != 0)
            return -1;
        return std::count_if(history->lines().begin(), history->lines().end(),
                             [&](const QJsonObject& m) { return m.value("content") == text; });
    }

    // The newest entry of a profile's call history.
    QJsonObject newestCallLog(const QString& profile) {
        auto logs = run(profile, {"call-logs"});
        if (logs->finish() != 0 || logs->lines().isEmpty())
            return {};
        return logs->lines().first();
    }

    void startKeyring() {
        for (const char* dir : {"data", "config", "cache", "runtime"})
            QDir(_home.path()).mkpath(dir);
        QFile::setPermissions(_home.filePath("runtime"), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert("HOME", _home.path());
        _env.insert("XDG_DATA_HOME", _home.filePath("data"));
        _env.insert("XDG_CONFIG_HOME", _home.filePath("config"));
        _env.insert("XDG_CACHE_HOME", _home.filePath("cache"));
        _env.insert("XDG_RUNTIME_DIR", _home.filePath("runtime"));
        _env.remove("DISPLAY");
        _env.remove("WAYLAND_DISPLAY");
        _env.remove("SELVARIN_PASSWORD");
        _env.remove("QT_LOGGING_RULES");
        // The daemon reads the unlock password from stdin and stays on the
        // private bus until it goes away.
        QProcess keyring;
        keyring.setProcessEnvironment(_env);
        keyring.start("gnome-keyring-daemon", {"--unlock", "--components=secrets"});
        QVERIFY2(keyring.waitForStarted(), "gnome-keyring-daemon is missing (scripts/setup)");
        keyring.write("throwaway-pw");
        keyring.closeWriteChannel();
        QVERIFY(keyring.waitForFinished(30000));
        QCOMPARE(keyring.exitCode(), 0);
    }

private slots:
    void initTestCase() {
        QVERIFY(qEnvironmentVariableIsSet(kPrivateBusEnv));
        QVERIFY(_home.isValid() && _data.isValid());
        startKeyring();
        _ada = _home.filePath("profiles/ada");
        _grace = _home.filePath("profiles/grace");

        const QString origin = startService("127.0.0.1:0", {"--seed-demo"});
        QVERIFY2(!origin.isEmpty(), _serviceLog.constData());
        // The colleagues are listed before the service says it is listening.
        const QRegularExpression colleague("demo colleague: (\\S+)  \\((\\S+) ");
        auto it = colleague.globalMatch(QString::fromUtf8(_serviceLog));
        while (it.hasNext()) {
            const auto m = it.next();
            _emails.insert(m.captured(2), m.captured(1));
        }
        // Ada and Grace: the demo workspace has a conversation between them.
        QVERIFY2(_emails.contains("Ada") && _emails.contains("Grace"), _serviceLog.constData());
        _env.insert("SELVARIN_SERVICE_ORIGIN", origin);
    }

    void cleanupTestCase() { QVERIFY(stopService()); }

    void colleaguesSignInAndReadTheirWorkspace() {
        // Ada's password from the environment, Grace's from stdin.
        QProcessEnvironment withPassword = _env;
        withPassword.insert("SELVARIN_PASSWORD", kPassword);
        auto adaIn = run(_ada, {"login", _emails["Ada"]}, {}, &withPassword);
        QCOMPARE(adaIn->finish(), 0);
        QCOMPARE(adaIn->lines().size(), 1);
        QCOMPARE(adaIn->lines()[0].value("event").toString(), "signed_in");
        QCOMPARE(adaIn->lines()[0].value("email").toString(), _emails["Ada"]);
        auto graceIn = run(_grace, {"login", _emails["Grace"]}, kPassword.toUtf8() + "\n");
        QVERIFY2(graceIn->finish() == 0, qPrintable(graceIn->diagnostics()));

        // Each profile remembers its own user in a later process.
        auto adaWho = run(_ada, {"whoami"});
        QCOMPARE(adaWho->finish(), 0);
        QCOMPARE(adaWho->lines().value(0).value("email").toString(), _emails["Ada"]);
        _adaId = adaWho->lines().value(0).value("id").toInteger();
        auto graceWho = run(_grace, {"whoami"});
        QCOMPARE(graceWho->finish(), 0);
        _graceId = graceWho->lines().value(0).value("id").toInteger();
        QVERIFY(_adaId > 0 && _graceId > 0 && _adaId != _graceId);

        // The session is on disk only in protected form.
        QFile prefs(_ada + "/preferences.json");
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray stored = prefs.readAll();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(kPassword.toUtf8()));
        QVERIFY(!stored.contains("eyJ")); // the start of any plain JSON web token

        auto contacts = run(_ada, {"contacts"});
        QCOMPARE(contacts->finish(), 0);
        QVERIFY(std::any_of(contacts->lines().begin(), contacts->lines().end(),
                            [this](const QJsonObject& c) {
                                return c.value("id").toInteger() == _graceId &&
                                       c.value("email").toString() == _emails["Grace"];
                            }));

        auto groups = run(_ada, {"groups"});
        QCOMPARE(groups->finish(), 0);
        QStringList names;
        for (const QJsonObject& g : groups->lines())
            names << g.value("name").toString();
        QVERIFY2(names.contains("General"), qPrintable(names.join(", ")));

        // Oldest first: the conversation reads top to bottom.
        auto history = run(_ada, {"history", QString::number(_graceId)});
        QCOMPARE(history->finish(), 0);
        QVERIFY(history->lines().size() >= 3);
        QVERIFY(history->lines().first().value("content").toString().startsWith("Morning Ada"));
        QCOMPARE(history->lines().first().value("sender_id").toInteger(), _graceId);
        QVERIFY(history->lines().last().value("content").toString().startsWith("Great, thanks"));

        auto search = run(_ada, {"search", "release", "build"});
        QCOMPARE(search->finish(), 0);
        QCOMPARE(search->lines().size(), 1);
        QVERIFY(search->lines()[0].value("content").toString().contains("release build"));
        QCOMPARE(search->lines()[0].value("other_user_id").toInteger(), _graceId);
    }

    void callConnectsAndEndsWhenTheCallerHangsUp() {
        auto grace = startCli(_grace, {"accept"});
        QVERIFY2(grace->waitForLine(isEvent("ready")), qPrintable(grace->diagnostics()));
        auto ada = startCli(_ada, {"call", QString::number(_graceId)});

        QVERIFY2(ada->waitForLine(isState("connected")), qPrintable(ada->diagnostics()));
        QVERIFY2(grace->waitForLine(isState("connected")), qPrintable(grace->diagnostics()));
        // Grace saw who was calling before she answered.
        QVERIFY(grace->waitForLine([this](const QJsonObject& line) {
            return line.value("state").toString() == "ringing" &&
                   line.value("other_user").toObject().value("id").toInteger() == _adaId;
        }));
        // No media engine: the call runs on signalling and says so.
        QVERIFY(ada->waitForLine([](const QJsonObject& line) {
            return line.value("error").toString() == "Video unavailable — audio-only mode" &&
                   !line.value("media_connected").toBool();
        }));

        ada->terminate(); // SIGTERM hangs up
        QCOMPARE(ada->finish(), 0);
        QCOMPARE(grace->finish(), 0);
        QCOMPARE(ada->lines().last(), QJsonObject({{"event", "done"}, {"reason", "hung_up"}}));
        QCOMPARE(grace->lines().last(), QJsonObject({{"event", "done"}, {"reason", "ended"}}));

        const QJsonObject log = newestCallLog(_ada);
        QCOMPARE(log.value("other_user").toObject().value("id").toInteger(), _graceId);
        QCOMPARE(log.value("direction").toString(), "outgoing");
        QCOMPARE(log.value("status").toString(), "completed");
        QCOMPARE(newestCallLog(_grace).value("id"), log.value("id"));
    }

    void rejectedCallEndsBothProcesses() {
        auto grace = startCli(_grace, {"reject"});
        QVERIFY2(grace->waitForLine(isEvent("ready")), qPrintable(grace->diagnostics()));
        auto ada = startCli(_ada, {"call", QString::number(_graceId)});
        QCOMPARE(grace->finish(), 0);
        QCOMPARE(ada->finish(), 0);
        QCOMPARE(grace->lines().last(), QJsonObject({{"event", "done"}, {"reason", "rejected"}}));
        QCOMPARE(ada->lines().last(), QJsonObject({{"event", "done"}, {"reason", "rejected"}}));

        const QJsonObject log = newestCallLog(_grace);
        QCOMPARE(log.value("status").toString(), "rejected");
        QCOMPARE(log.value("direction").toString(), "incoming");
    }

    void hangupFromAnotherProcessEndsTheOtherSide() {
        auto grace = startCli(_grace, {"accept"});
        QVERIFY2(grace->waitForLine(isEvent("ready")), qPrintable(grace->diagnostics()));
        auto ada = startCli(_ada, {"call", QString::number(_graceId)});
        QVERIFY2(ada->waitForLine(isState("connected")), qPrintable(ada->diagnostics()));
        QVERIFY2(grace->waitForLine(isState("connected")), qPrintable(grace->diagnostics()));

        auto hangup = run(_grace, {"hangup"});
        QVERIFY2(hangup->finish() == 0, qPrintable(hangup->diagnostics()));
        QCOMPARE(hangup->lines().value(0).value("event").toString(), "hung_up");
        QCOMPARE(ada->finish(), 0);
        QCOMPARE(ada->lines().last().value("reason").toString(), "ended");

        // Nothing is ongoing any more; Grace's own process is stopped by a signal.
        auto again = run(_grace, {"hangup"});
        QCOMPARE(again->finish(), 1);
        QVERIFY(again->errors().contains("no ongoing call"));
        grace->terminate();
        QCOMPARE(grace->finish(), 0);
    }

    void listenPrintsLiveEventsUntilInterrupted() {
        auto listen = startCli(_grace, {"listen"});
        QVERIFY2(listen->waitForLine(isEvent("connected")), qPrintable(listen->diagnostics()));
        auto ada = startCli(_ada, {"call", QString::number(_graceId)});
        QVERIFY2(listen->waitForLine([this](const QJsonObject& frame) {
            return frame.value("type").toString() == "incoming_call" &&
                   frame.value("caller_id").toInteger() == _adaId;
        }),
                 qPrintable(listen->diagnostics()));

        // Ada gives up before anyone answers; the listener sees the end.
        ada->terminate();
        QCOMPARE(ada->finish(), 0);
        QVERIFY(listen->waitForLine([](const QJsonObject& frame) {
            return frame.value("type").toString() == "call_ended";
        }));
        QCOMPARE(newestCallLog(_grace).value("status").toString(), "missed");

        listen->interrupt();
        QCOMPARE(listen->finish(), 0);
        QVERIFY(std::none_of(listen->lines().begin(), listen->lines().end(),
                             [](const QJsonObject& line) { return line.contains("not_json"); }));
    }

    void nothingToAnswerTimesOut() {
        auto grace = run(_grace, {"accept", "--timeout-seconds", "1"});
        QCOMPARE(grace->finish(), 3);
        QCOMPARE(grace->lines().last().value("reason").toString(), "timeout");
    }

    void sentMessageIsConfirmedDeliveredLiveAndStoredOnce() {
        auto graceListen = startCli(_grace, {"listen"});
        auto adaListen = startCli(_ada, {"listen"});
        QVERIFY2(graceListen->waitForLine(isEvent("connected")),
                 qPrintable(graceListen->diagnostics()));
        QVERIFY2(adaListen->waitForLine(isEvent("connected")),
                 qPrintable(adaListen->diagnostics()));

        // The shell splits the text; the command sends it whole.
        auto send = run(_ada, {"send", QString::number(_graceId), "Tagging", "1.0", "now"});
        QVERIFY2(send->finish() == 0, qPrintable(send->diagnostics()));
        QCOMPARE(send->lines().size(), 1);
        const QJsonObject sent = send->lines()[0];
        QCOMPARE(sent.value("content").toString(), "Tagging 1.0 now");
        QCOMPARE(sent.value("receiver_id").toInteger(), _graceId);
        QCOMPARE(sent.value("sender_id").toInteger(), _adaId);
        QVERIFY(!sent.value("temp_id").toString().isEmpty());
        const qint64 id = sent.value("id").toInteger();
        QVERIFY(id > 0);

        // Grace sees it arrive; Ada's other session gets the receipt.
        QVERIFY2(graceListen->waitForLine(
                     isFrame("new_message",
                             [id](const QJsonObject& f) {
                                 return f.value("message").toObject().value("id").toInteger() == id;
                             })),
                 qPrintable(graceListen->diagnostics()));
        QVERIFY2(adaListen->waitForLine(isFrame("message_status",
                                                [id](const QJsonObject& f) {
                                                    return f.value("message_id").toInteger() ==
                                                               id &&
                                                           f.value("status") == "delivered";
                                                })),
                 qPrintable(adaListen->diagnostics()));
        QCOMPARE(countInHistory(_grace, _adaId, "Tagging 1.0 now"), 1);

        graceListen->interrupt();
        adaListen->interrupt();
        QCOMPARE(graceListen->finish(), 0);
        QCOMPARE(adaListen->finish(), 0);
    }

    void groupMessagesAndFilesTakeTheSamePath() {
        auto groups = run(_ada, {"groups"});
        QCOMPARE(groups->finish(), 0);
        qint64 general = 0;
        for (const QJsonObject& g : groups->lines())
            if (g.value("name") == "General")
                general = g.value("id").toInteger();
        QVERIFY(general > 0);

        auto toGroup = run(_ada, {"send-group", QString::number(general), "Stand-up at ten"});
        QVERIFY2(toGroup->finish() == 0, qPrintable(toGroup->diagnostics()));
        QCOMPARE(toGroup->lines().value(0).value("group_id").toInteger(), general);
        const qint64 groupMessage = toGroup->lines().value(0).value("id").toInteger();
        QVERIFY(groupMessage > 0);
        auto graceGroups = run(_grace, {"groups"});
        QCOMPARE(graceGroups->finish(), 0);
        QVERIFY(std::any_of(graceGroups->lines().begin(), graceGroups->lines().end(),
                            [&](const QJsonObject& g) {
                                const QJsonObject last = g.value("last_message").toObject();
                                return g.value("id").toInteger() == general &&
                                       last.value("id").toInteger() == groupMessage &&
                                       last.value("content") == "Stand-up at ten";
                            }));

        // A small file: progress, then the stored media message.
        const QString notes = _home.filePath("release-notes.txt");
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, 'n'));
        file.close();
        auto upload = run(_ada, {"send-file", QString::number(_graceId), notes});
        QVERIFY2(upload->finish() == 0, qPrintable(upload->diagnostics()));
        QVERIFY(upload->lines().size() >= 2);
        const QJsonObject progress = upload->lines().first();
        QCOMPARE(progress.value("event").toString(), "progress");
        QVERIFY(progress.value("total").toInteger() >= 20000);
        const QJsonObject media = upload->lines().last();
        QCOMPARE(media.value("media_name").toString(), "release-notes.txt");
        QCOMPARE(media.value("media_type").toString(), "file");
        const qint64 mediaId = media.value("id").toInteger();
        QVERIFY(mediaId > 0);
        auto history = run(_grace, {"history", QString::number(_adaId)});
        QCOMPARE(history->finish(), 0);
        QVERIFY(std::any_of(history->lines().begin(), history->lines().end(),
                            [&](const QJsonObject& m) {
                                return m.value("id").toInteger() == mediaId &&
                                       m.value("media_name") == "release-notes.txt";
                            }));
        // The service logs every request it answers: the upload is there.
        // The service keeps what it received on disk: the upload is there.
        const int stored = storedMediaFiles();
        QVERIFY(stored > 0);

        // A blocked type is refused before anything goes out.
        const QString installer = _home.filePath("setup.exe");
        QFile exe(installer);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("MZ");
        exe.close();
        auto blocked = run(_ada, {"send-file", QString::number(_graceId), installer});
        QCOMPARE(blocked->finish(), 1);
        QVERIFY(blocked->lines().isEmpty());
        QVERIFY2(blocked->errors().contains("File type .exe is not allowed"),
                 qPrintable(blocked->errors()));
        QCOMPARE(storedMediaFiles(), stored);
    }

    // The service is away while Ada sends: the message waits on disk, and
    // the first listen after the service is back delivers it, once.
    void queuedMessageIsDeliveredOnceWhenTheServiceReturns() {
        QVERIFY(stopService());
        const QString text = QStringLiteral("Sent while the service was down");
        QElapsedTimer took;
        took.start();
        auto send = run(_ada, {"send", QString::number(_graceId), text});
        QCOMPARE(send->finish(), 2);
        // Well before the socket's 15 s or the confirmation's 20 s.
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(send->lines().size(), 1);
        QCOMPARE(send->lines()[0].value("event").toString(), "queued");
        const QString tempId = send->lines()[0].value("temp_id").toString();
        QVERIFY(!tempId.isEmpty());
        QVERIFY(send->errors().contains("queued"));

        QVERIFY(!startService(_serviceAddress).isEmpty());
        auto listen = startCli(_ada, {"listen"});
        QVERIFY2(listen->waitForLine([&](const QJsonObject& line) {
            return line.value("event") == "confirmed" && line.value("temp_id") == tempId &&
                   line.value("message").toObject().value("content") == text;
        }),
                 qPrintable(listen->diagnostics()));
        listen->interrupt();
        QCOMPARE(listen->finish(), 0);
        QCOMPARE(countInHistory(_grace, _adaId, text), 1);

        // Confirmed means gone from the outbox: the next listen sends nothing.
        auto again = startCli(_ada, {"listen"});
        QVERIFY2(again->waitForLine(isEvent("connected")), qPrintable(again->diagnostics()));
        QCOMPARE(countInHistory(_grace, _adaId, text), 1);
        again->interrupt();
        QCOMPARE(again->finish(), 0);
        QVERIFY(std::none_of(again->lines().begin(), again->lines().end(), isEvent("confirmed")));
        QFile prefs(_ada + "/preferences.json");
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(prefs.readAll()).object();
        QCOMPARE(stored.value("outbox_v1").toString(), "[]");
    }

    void failuresGoToStderrWithTheirStatus() {
        QTemporaryDir fresh;
        auto unsigned_ = run(fresh.path(), {"contacts"});
        QCOMPARE(unsigned_->finish(), 1);
        QVERIFY(unsigned_->lines().isEmpty());
        QVERIFY(unsigned_->errors().contains("not signed in"));

        auto usage = run(_ada, {"history", "ada"});
        QCOMPARE(usage->finish(), 1);
        QVERIFY(usage->errors().contains("is not an id"));

        // Nobody of the workspace: the service refuses at once.
        auto nobody = run(_ada, {"send", "999999", "hello"});
        QCOMPARE(nobody->finish(), 1);
        QVERIFY2(nobody->errors().contains("refused"), qPrintable(nobody->errors()));

        QProcessEnvironment wrong = _env;
        wrong.insert("SELVARIN_PASSWORD", "not-the-password");
        auto badLogin = run(fresh.path(), {"login", _emails["Ada"]}, {}, &wrong);
        QCOMPARE(badLogin->finish(), 1);
        QVERIFY(badLogin->errors().contains("sign-in failed"));
        QVERIFY(!badLogin->errors().contains("not-the-password"));

        auto out = run(_grace, {"logout"});
        QCOMPARE(out->finish(), 0);
        auto who = run(_grace, {"whoami"});
        QCOMPARE(who->finish(), 1);
    }

    // Last: by now every command has run. Access tokens, and the media
    // room's token in the call answers, are JSON web tokens ("eyJ...").
    void noSecretEverReachedTheOutput() {
        QVERIFY(!gTranscript.isEmpty());
        QVERIFY(!gTranscript.contains(kPassword.toUtf8()));
        QVERIFY(!gTranscript.contains("eyJ"));
    }
};

// The test starts a keyring daemon on the session bus; that must never be
// the user's own bus, so outside ctest it runs itself again on a private one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet(kPrivateBusEnv)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kPrivateBusEnv, "1");
        QProcess inner;
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::ForwardedChannels);
        inner.start("dbus-run-session", QStringList{"--", QCoreApplication::applicationFilePath()} +
                                            app.arguments().mid(1));
        if (!inner.waitForFinished(-1) || inner.exitStatus() != QProcess::NormalExit)
            return 1;
        return inner.exitCode();
    }
    TestE2eCli test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_cli.moc"
