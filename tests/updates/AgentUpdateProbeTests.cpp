// The registry probe against a real loopback server, and the order of agent versions.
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
        // Not followed (one request): the registry and onboarding clients' exchange is not the
        // status client's loopback one, so its rules are checked here and in OwnerSetupClientTests.
        const ScriptedResponse redirect{.status = 302, .headers = {{"Location", "/moved"}}};
        QTest::newRow("redirect to the document") << redirect << "";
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

    // The rules on texts, each row naming its rule: the registry's endpoint for a base address
    // (empty: no request at all); a version parsed (its numbers, then its pre-release identifiers)
    // or sanitized (empty: refused); "candidate>current" compared, a strict order.
    void texts_data()
    {
        columns<QString, QString, QString>({"rule", "text", "result"});
        const char *rule = "";
        const auto row = [&rule](const char *name, const QString &text, const QString &result) {
            QTest::addRow("%s: %s", rule, name) << QString(rule) << text << result;
        };
        const auto refused = [&row](std::initializer_list<const char *> texts) {
            for (const char *text : texts)
                row(text, QString::fromUtf8(text), QString());
        };
        rule = "endpoint";
        row("host only", "https://registry.example", "https://registry.example/quorvantis/beta");
        row("mirror path, as pnpm prints it", " https://mirror.example/repository/npm/\n",
            "https://mirror.example/repository/npm/quorvantis/beta");
        // Plain HTTP only from this machine.
        row("path prefix on loopback", "http://127.0.0.1:4873/m/", "http://127.0.0.1:4873/m/quorvantis/beta");
        row("anywhere in 127/8", "http://127.3.0.1:9", "http://127.3.0.1:9/quorvantis/beta");
        row("IPv6 loopback", "http://[::1]:4873", "http://[::1]:4873/quorvantis/beta");
        row("localhost", "http://LocalHost:4873", "http://localhost:4873/quorvantis/beta");
        refused({"", "  ", "ftp://registry.example", "registry", "http://", "https://r.test/?a=1",
                 "https://r.test/#top", "http://registry.example", "http://10.0.0.1:4873", "http://[::2]:4873", "http://localhost.example",
                 "http://127.0.0.1.example", "https://user:secret@r.test/", "http://token@127.0.0.1:4873"});
        rule = "parse";
        row("three numbers", "1.2.3", "1 2 3");
        row("pre-release identifiers stay text", "1.0.0-beta.07.x-y", "1 0 0 beta 07 x-y");
        row("build metadata dropped unchecked", "1.0.0+!!..__", "1 0 0");
        refused({"v1.2.3", "1.2.3.4", "1.2.3-", "1.2.3-beta..1", "1..3", "1.2.", "", "+build", "1.2a.3", "1.٢.3",
                 "1.99999999999999999999.0", "9223372036854775808.0.0"});
        rule = "sanitized";
        row("trimmed", "\t 1.2.3-beta.1\r\n", "1.2.3-beta.1");
        row("build metadata kept", "1.2.3+build.7", "1.2.3+build.7");
        row("64 bytes", "1.0.0-" + QString(58, u'a'), "1.0.0-" + QString(58, u'a'));
        row("65 bytes", "1.0.0-" + QString(59, u'a'), "");
        row("65 bytes counted in UTF-8", "1.0.0-" + QString(20, QChar(0x6D4B)), "");
        refused({" \n ", "1.2.3 b", "1.2.3-beta_1", "1.2.3.4", "1.2.3/4", "1.2.3\n-b", "1.2.3+b!"});
        // Numbers, major before minor before patch; a release against pre-releases; pre-release identifiers.
        rule = "newer";
        for (const char *pair : {"1.2.4>1.2.3", "1.10.0>1.9.9", "2>1.9.9", "1.02.0>1.1.0",
                                 "9223372036854775807.0.0>9223372036854775806.0.0", "1.2.3>1.2.3-beta.5",
                                 "1.2.4-alpha>1.2.3", "1.0.0-beta.10>1.0.0-beta.9", "1.0.0-beta>1.0.0-alpha",
                                 "1.0.0-beta.1>1.0.0-beta", "1.0.0-alpha>1.0.0-1", "1.0.0-beta>1.0.0-Beta",
                                 "1.0.0-rc.-1>1.0.0-rc.-2", "1.0.0-1.b>1.0.0-01.a",
                                 "1.2.3-beta.2+sha.1>1.2.3-beta.1+sha.9"})
            row(pair, pair, "newer");
        refused({"1.2.3>1.2.3", "1.2>1.2.0", "1.2.0>1.2", "1.0.0-rc.1>1.0.0-rc.1", "1.0.0-rc10>1.0.0-rc9",
                 "1.2.3+build.7>1.2.3", "1.2.3>1.2.3+build.7", "v1.2.4>1.2.3", "1.2.4>v1.2.3",
                 "1.0.0-+1.a>1.0.0-01.a"});
    }
    void texts()
    {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        const QString candidate = text.section(u'>', 0, 0), current = text.section(u'>', 1);
        QString result;
        if (rule == u"endpoint") {
            result = AgentUpdateProbe::endpoint(text).toString();
        } else if (rule == u"parse") {
            const auto parsed = AgentVersion::parse(text);
            QStringList words;
            for (const qint64 number : parsed ? parsed->numbers : std::array<qint64, 3>{})
                words << QString::number(number);
            result = parsed ? (words + parsed->prerelease.value_or(QStringList())).join(u' ') : QString();
        } else if (rule == u"sanitized") {
            result = AgentVersion::sanitized(text).value_or(QString());
        } else if (AgentVersion::isNewer(candidate, current)) {
            result = AgentVersion::isNewer(current, candidate) ? "both ways" : "newer";
        }
        QTEST(result, "result");
    }
};

QTEST_GUILESS_MAIN(AgentUpdateProbeTests)
#include "AgentUpdateProbeTests.moc"
