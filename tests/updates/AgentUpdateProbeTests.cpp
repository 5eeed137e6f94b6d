// The registry probe against a real loopback server, and the order of agent versions. The limits of
// the HTTP exchange itself are the status client tests'.
#include "support/StatusFixture.h"
#include "support/Test.h"
#include "updates/AgentUpdateProbe.h"
#include "updates/AgentVersion.h"

using namespace QuorvantisTest;

Q_DECLARE_METATYPE(QuorvantisTest::ScriptedResponse)

namespace {

const QByteArray betaDocument = "{\"name\":\"quorvantis\",\"version\":\" 1.5.0-beta.3\\n\",\"dist\":{\"a\":\"x\"}}";

// A registry document of exactly `size` bytes, so that only the size can refuse it.
QByteArray padded(qsizetype size)
{
    const QByteArray head = "{\"version\":\"2.0.0\",\"padding\":\"";
    return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
}

} // namespace

class AgentUpdateProbeTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void probe_data()
    {
        // version — empty: none
        columns<ScriptedResponse, QString>({"answer", "version"});
        const auto json = [](int status, QByteArray body) { return ScriptedResponse::json(status, std::move(body)); };
        QTest::newRow("the beta document, trimmed, other members ignored") << json(200, betaDocument) << "1.5.0-beta.3";
        QTest::newRow("exactly at the size limit") << json(200, padded(AgentUpdateProbe::maxBodyBytes)) << "2.0.0";
        QTest::newRow("one byte over the limit") << json(200, padded(AgentUpdateProbe::maxBodyBytes + 1)) << "";
        const ScriptedResponse redirect{.status = 302, .headers = {{"Location", "/moved"}}};
        QTest::newRow("redirect to the document") << redirect << ""; // not followed: one request
        QTest::newRow("no version") << json(200, "{\"name\":\"quorvantis\"}") << "";
        QTest::newRow("unacceptable version") << json(200, "{\"version\":\"v1.5.0\"}") << "";
        QTest::newRow("not JSON") << ScriptedResponse::text(200, "version: 1.5.0") << "";
    }
    void probe()
    {
        QFETCH(ScriptedResponse, answer);
        LoopbackHttpServer registry;
        registry.setResponse(QStringLiteral("/quorvantis/beta"), answer);
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(registry.port());
        const auto version = await(AgentUpdateProbe::fetchBetaVersion(base, std::chrono::seconds(5)));
        QTEST(version.value_or(QString()), "version");
        QCOMPARE(registry.requestCount(), 1);
        const RecordedRequest request = registry.requests().constFirst();
        QCOMPARE(request.method + ' ' + request.path.toUtf8(), "GET /quorvantis/beta");
        QVERIFY(!request.header("Authorization"));
    }

    void endpoint_data()
    {
        // endpoint — empty: no request at all
        columns<QString, QString>({"base", "endpoint"});
        QTest::newRow("host only") << "https://registry.example" << "https://registry.example/quorvantis/beta";
        QTest::newRow("mirror path, as pnpm prints it") << " https://mirror.example/repository/npm/\n"
                                                        << "https://mirror.example/repository/npm/quorvantis/beta";
        // Plain HTTP only from this machine.
        QTest::newRow("path prefix on loopback") << "http://127.0.0.1:4873/m/" << "http://127.0.0.1:4873/m/quorvantis/beta";
        QTest::newRow("anywhere in 127/8") << "http://127.3.0.1:9" << "http://127.3.0.1:9/quorvantis/beta";
        QTest::newRow("IPv6 loopback") << "http://[::1]:4873" << "http://[::1]:4873/quorvantis/beta";
        QTest::newRow("localhost") << "http://LocalHost:4873" << "http://localhost:4873/quorvantis/beta";
        for (const char *refused : {"", "  ", "ftp://registry.example", "registry", "http://", "https://r.test/?a=1",
                                    "https://r.test/#top", "http://registry.example", "http://10.0.0.1:4873",
                                    "http://[::2]:4873", "http://localhost.example", "http://127.0.0.1.example",
                                    "https://user:secret@r.test/", "http://token@127.0.0.1:4873"})
            QTest::addRow("refused: %s", refused) << refused << "";
    }
    void endpoint()
    {
        QFETCH(QString, base);
        QTEST(AgentUpdateProbe::endpoint(base).toString(), "endpoint");
    }

    void isNewer_data()
    {
        // pair — "candidate>current"
        columns<QString, bool>({"pair", "newer"});
        // Numbers, major before minor before patch; a release against pre-releases; pre-release identifiers.
        const char *newer[] = {"1.2.4>1.2.3", "1.10.0>1.9.9", "2>1.9.9", "1.02.0>1.1.0",
                               "9223372036854775807.0.0>9223372036854775806.0.0", "1.2.3>1.2.3-beta.5",
                               "1.2.4-alpha>1.2.3", "1.0.0-beta.10>1.0.0-beta.9",
                               "1.0.0-beta>1.0.0-alpha", "1.0.0-beta.1>1.0.0-beta", "1.0.0-alpha>1.0.0-1",
                               "1.0.0-beta>1.0.0-Beta", "1.0.0-rc.-1>1.0.0-rc.-2", "1.0.0-1.b>1.0.0-01.a",
                               "1.2.3-beta.2+sha.1>1.2.3-beta.1+sha.9"};
        const char *notNewer[] = {"1.2.3>1.2.3", "1.2>1.2.0", "1.2.0>1.2", "1.0.0-rc.1>1.0.0-rc.1",
                                  "1.0.0-rc10>1.0.0-rc9", "1.2.3+build.7>1.2.3", "1.2.3>1.2.3+build.7",
                                  "v1.2.4>1.2.3", "1.2.4>v1.2.3", "1.0.0-+1.a>1.0.0-01.a"};
        for (const char *pair : newer)
            QTest::addRow("%s", pair) << QString(pair) << true;
        for (const char *pair : notNewer)
            QTest::addRow("%s", pair) << QString(pair) << false;
    }
    void isNewer()
    {
        QFETCH(QString, pair);
        QFETCH(bool, newer);
        const QString candidate = pair.section(u'>', 0, 0);
        const QString current = pair.section(u'>', 1);
        QCOMPARE(AgentVersion::isNewer(candidate, current), newer);
        if (newer) // a strict order
            QVERIFY(!AgentVersion::isNewer(current, candidate));
    }

    void parse_data()
    {
        // parsed — numbers, then pre-release identifiers; empty: refused
        columns<QString, QString>({"text", "parsed"});
        QTest::newRow("three numbers") << "1.2.3" << "1 2 3";
        QTest::newRow("pre-release identifiers stay text") << "1.0.0-beta.07.x-y" << "1 0 0 beta 07 x-y";
        QTest::newRow("build metadata dropped unchecked") << "1.0.0+!!..__" << "1 0 0";
        for (const char *refused : {"v1.2.3", "1.2.3.4", "1.2.3-", "1.2.3-beta..1", "1..3", "1.2.", "", "+build",
                                    "1.2a.3", "1.٢.3", "1.99999999999999999999.0", "9223372036854775808.0.0"})
            QTest::addRow("refused: %s", refused) << QString::fromUtf8(refused) << "";
    }
    void parse()
    {
        QFETCH(QString, text);
        const auto parsed = AgentVersion::parse(text);
        QStringList words;
        for (const qint64 number : parsed ? parsed->numbers : std::array<qint64, 3>{})
            words << QString::number(number);
        QTEST(parsed ? (words + parsed->prerelease.value_or(QStringList())).join(u' ') : QString(), "parsed");
    }

    void sanitized_data()
    {
        // sanitized — empty: refused
        columns<QString, QString>({"input", "sanitized"});
        QTest::newRow("trimmed") << "\t 1.2.3-beta.1\r\n" << "1.2.3-beta.1";
        QTest::newRow("build metadata kept") << "1.2.3+build.7" << "1.2.3+build.7";
        QTest::newRow("64 bytes") << "1.0.0-" + QString(58, u'a') << "1.0.0-" + QString(58, u'a');
        QTest::newRow("65 bytes") << "1.0.0-" + QString(59, u'a') << "";
        QTest::newRow("65 bytes counted in UTF-8") << "1.0.0-" + QString(20, QChar(0x6D4B)) << "";
        for (const char *refused : {" \n ", "1.2.3 b", "1.2.3-beta_1", "1.2.3.4", "1.2.3/4", "1.2.3\n-b", "1.2.3+b!"})
            QTest::addRow("refused: %s", refused) << refused << "";
    }
    void sanitized()
    {
        QFETCH(QString, input);
        QTEST(AgentVersion::sanitized(input).value_or(QString()), "sanitized");
    }
};

QTEST_GUILESS_MAIN(AgentUpdateProbeTests)
#include "AgentUpdateProbeTests.moc"
