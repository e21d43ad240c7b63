// db_test.cpp - the results database: zorvantik-report --into, --from and
// --watch against SQLite and against a real PostgreSQL server that the
// tests start in a temporary folder (initdb, pg_ctl) and stop again.
#include "db/database.h"
#include "db/load.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char *const kPostgresBin = "/usr/lib/postgresql/15/bin";

std::string readAll(const fs::path &f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path &f, const std::string &text) {
    fs::create_directories(f.parent_path());
    std::ofstream(f, std::ios::binary) << text;
}

fs::path scratch(const std::string &name) {
    fs::path p = fs::temp_directory_path() / ("zt-db-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// A spawned zorvantik-report, its stderr in a file.
struct Spawned {
    pid_t pid = -1;
    fs::path errFile;
    Spawned(const std::vector<std::string> &args, const fs::path &dir) {
        errFile = dir / ("stderr-" + std::to_string(counter()++) + ".txt");
        std::vector<std::string> all{ZT_REPORT_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const { return readAll(errFile); }
    ~Spawned() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    static int &counter() {
        static int n = 0;
        return n;
    }
};

struct Ran {
    int status;
    std::string err;
};
Ran report(const std::vector<std::string> &args, const fs::path &dir) {
    Spawned s(args, dir);
    int status = s.wait();
    return {status, s.err()};
}

// A throwaway PostgreSQL cluster, run as an unprivileged user when the
// tests run as root (the server refuses root).
class PostgresServer {
public:
    static PostgresServer &instance() {
        static PostgresServer server;
        return server;
    }
    bool available() const { return started_; }
    const std::string &why() const { return why_; }
    // A URI of a new, empty database, with a password the server (trust)
    // ignores and no message may show.
    std::string freshDatabase(const std::string &name) {
        std::string why;
        auto db = zdb::openPostgres(uri("postgres"), why);
        EXPECT_TRUE(db) << why;
        if (db) {
            db->exec("DROP DATABASE IF EXISTS " + name, why);
            EXPECT_TRUE(db->exec("CREATE DATABASE " + name, why)) << why;
        }
        return uri(name);
    }
    std::string uri(const std::string &database) const {
        return "postgresql://ztest:" + std::string(kPassword) + "@/" + database + "?host=" + dir_.string() +
               "&port=" + std::to_string(port_);
    }
    bool stop(const char *mode) { return run("pg_ctl -D '" + (dir_ / "data").string() + "' -m " + mode + " -w stop"); }
    bool start() {
        return run("pg_ctl -D '" + (dir_ / "data").string() + "' -l '" + (dir_ / "log").string() +
                   "' -o \"-k '" + dir_.string() + "' -c listen_addresses= -c fsync=off -p " + std::to_string(port_) +
                   "\" -w start");
    }
    static constexpr const char *kPassword = "pw%40Zx9q";       // as written in the URI
    static constexpr const char *kPasswordDecoded = "pw@Zx9q"; // as libpq reads it
    ~PostgresServer() {
        if (started_)
            stop("fast");
        fs::remove_all(dir_);
    }

private:
    PostgresServer() {
        if (!fs::exists(fs::path(kPostgresBin) / "initdb") || !fs::exists(fs::path(kPostgresBin) / "pg_ctl")) {
            why_ = std::string("PostgreSQL 15 is not installed (no ") + kPostgresBin +
                   "/initdb): .ci/install-packages test installs it";
            return;
        }
        dir_ = fs::temp_directory_path() / ("zt-db-postgres-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        port_ = 20000 + getpid() % 20000;
        if (geteuid() == 0) {
            fs::permissions(dir_, fs::perms::all);
            std::string chown = "chown nobody '" + dir_.string() + "'";
            if (std::system(chown.c_str()) != 0) {
                why_ = "cannot hand the server's folder to the user nobody";
                return;
            }
        }
        if (!run("initdb -D '" + (dir_ / "data").string() + "' -U ztest --auth=trust -E UTF8 --no-locale")) {
            why_ = "initdb failed";
            return;
        }
        started_ = start();
        if (!started_)
            why_ = "the server did not start: " + readAll(dir_ / "log");
    }
    bool run(const std::string &command) const {
        std::string full = std::string(geteuid() == 0 ? "runuser -u nobody -- " : "") + kPostgresBin + "/" + command +
                           " >>'" + (dir_ / "commands.log").string() + "' 2>&1";
        return std::system(full.c_str()) == 0;
    }

    fs::path dir_;
    int port_ = 0;
    bool started_ = false;
    std::string why_;
};

// A record as the program writes it, varied by the fields a fleet reads.
struct RecordShape {
    int schema;
    std::string runId, origin, serial, start, outcome;
    std::vector<std::string> failed; // "INTLINKS", "memory P3"
    double rate;                     // HOST.hostPortWrite
};

std::string makeRecord(const RecordShape &s) {
    Json r;
    // Until the program writes layout 3, its fields ride on the newest
    // layout the readers know.
    r["schema"] = std::min(s.schema, kReportSchema);
    if (!s.runId.empty())
        r["runId"] = s.runId;
    if (s.schema >= 3)
        r["origin"] = s.origin.empty() ? Json(nullptr) : Json(s.origin);
    r["program"] = {{"name", "zorvantik-test"}, {"version", "1.1.0"}};
    r["host"] = s.origin == "virtual" ? "bench-b" : "bench-a";
    r["boardNumber"] = 1;
    r["start"] = s.start;
    r["end"] = s.start;
    r["durationMs"] = 8000;
    r["outcome"] = s.outcome;
    if (s.schema >= 3)
        r["verdict"] = s.outcome == "passed" ? Json("passed") : Json("failed");
    r["errorCount"] = s.failed.size() * 2;
    r["findingCount"] = 0;
    r["board"] = s.serial.empty() ? Json(nullptr) : Json({{"serial", std::stoi(s.serial)}, {"serialShown", s.serial}});
    Json steps = Json::array();
    auto step = [&](const std::string &key, const std::string &cpu) {
        std::string id = cpu.empty() ? key : key + " " + cpu;
        bool failed = std::find(s.failed.begin(), s.failed.end(), id) != s.failed.end();
        Json st = {{"key", key},
                   {"processor", cpu.empty() ? Json(nullptr) : Json(cpu)},
                   {"name", id},
                   {"status", failed ? "failed" : "passed"},
                   {"errors", failed ? 2 : 0},
                   {"findings", Json::array()},
                   {"durationMs", 10},
                   {"measurements", Json::array()},
                   {"errorLines", failed ? Json::array({"### ОШИБКА: записано 00000001 != прочитано 00000021",
                                                        "### ОШИБКА: второй раз"})
                                         : Json::array()}};
        if (failed && s.schema >= 3)
            st["faults"] = Json::array({{{"kind", "memory"}, {"processor", cpu}, {"memory", "internal"},
                                         {"bank", 0}, {"address", 4660}, {"written", 1}, {"read", 3}}});
        return st;
    };
    Json host = step("HOST", "");
    char shown[32];
    std::snprintf(shown, sizeof shown, "%f", s.rate);
    host["measurements"].push_back({{"name", "hostPortWrite"}, {"value", s.rate}, {"unit", "MB/s"}, {"shown", shown}});
    host["measurements"].push_back({{"name", "hostPortRead"}, {"value", nullptr}, {"unit", "MB/s"}, {"shown", "inf"}});
    steps.push_back(host);
    steps.push_back(step("INTLINKS", ""));
    for (const char *cpu : {"P1", "P2", "P3"}) {
        Json m = step("memory", cpu);
        m["measurements"].push_back({{"name", "chip1"}, {"value", 262144}, {"unit", "words"}, {"shown", "262144"}});
        steps.push_back(m);
    }
    r["steps"] = steps;
    r["errorLines"] = Json::array();
    return r.dump(2);
}

// A fleet in a folder: boards over days, two runs of one board in the same
// second, a schema-2 record, a board never identified, the virtual
// board's runs, a file that is not a record and one cut short.
fs::path writeFleet(const fs::path &dir) {
    std::vector<RecordShape> shapes = {
        {3, "3f2a0000-0000-4000-8000-000000000001", "adapter", "01001", "2026-11-01T09:00:00+03:00", "failed",
         {"INTLINKS"}, 59.5},
        {3, "3f2a0000-0000-4000-8000-000000000002", "adapter", "01001", "2026-11-02T09:00:00+03:00", "passed", {},
         60.25},
        {3, "3f2a0000-0000-4000-8000-000000000003", "adapter", "01002", "2026-11-01T10:00:00+03:00", "failed",
         {"memory P3", "INTLINKS"}, 58},
        {3, "3f2a0000-0000-4000-8000-000000000005", "adapter", "01002", "2026-11-03T10:00:00+03:00", "failed",
         {"memory P3"}, 58.5},
        {3, "3f2a0000-0000-4000-8000-000000000004", "adapter", "01002", "2026-11-03T10:00:00+03:00", "passed", {},
         58.75},
        {2, "", "", "01003", "2026-11-02T11:00:00+00:00", "passed", {}, 61},
        {3, "3f2a0000-0000-4000-8000-000000000006", "virtual", "01004", "2026-11-04T12:00:00+03:00", "failed",
         {"memory P1"}, 40},
        {3, "3f2a0000-0000-4000-8000-000000000007", "replay", "01004", "2026-11-04T12:30:00+03:00", "passed", {},
         41},
        {3, "3f2a0000-0000-4000-8000-000000000008", "adapter", "", "2026-11-04T13:00:00+03:00", "fatal", {}, 0},
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const RecordShape &s = shapes[i];
        fs::path file = dir / (s.serial.empty() ? "unidentified" : s.serial) / ("run" + std::to_string(i) + ".json");
        writeAll(file, makeRecord(s));
        if (i == 1)
            writeAll(fs::path(file).replace_extension(".html"), "<html></html>");
    }
    writeAll(dir / "notes.json", "{\"what\": \"not a record\"}");
    writeAll(dir / "01005" / "cut.json", makeRecord(shapes[0]).substr(0, 300));
    writeAll(dir / "01005" / "result1.json.tmp", makeRecord(shapes[0]));
    return dir;
}

std::string summaryOf(const std::string &page) {
    std::smatch m;
    static const std::regex summary("<script[^>]*id=\"summary\"[^>]*>([\\s\\S]*?)</script>");
    return std::regex_search(page, m, summary) ? m[1].str() : std::string("no summary");
}

// The fleet page without what tells where the runs came from: the line
// that names the sources and the count of copies (a folder can hold
// several copies of a run, a database one).
std::string pageBody(const std::string &page) {
    static const std::regex sources("<p class=\"verdict\">[^<]*</p>|<span>Повторных копий</span><b>[0-9]+</b>");
    return std::regex_replace(page, sources, "");
}

// The first column of the first row; -1, with the reason, on an error.
long long countOr(const std::string &target, const std::string &sql, std::string &why) {
    auto db = zdb::isPostgresTarget(target) ? zdb::openPostgres(target, why) : zdb::openSqlite(target, why);
    if (!db)
        return -1;
    auto rows = db->query(sql, {}, why);
    if (!rows || !rows->next())
        return -1;
    return rows->integer(0);
}
long long count(const std::string &target, const std::string &sql) {
    std::string why;
    long long n = countOr(target, sql, why);
    if (n < 0)
        ADD_FAILURE() << sql << ": " << why;
    return n;
}

// ---- Pure pieces ----

TEST(DatabasePieces, MasksEveryPasswordOfATarget) {
    struct Case {
        const char *target, *masked;
    } cases[] = {
        {"postgresql://qa:s3cret@db.plant/results", "postgresql://qa:***@db.plant/results"},
        {"postgres://qa:s3cret@db.plant:5433/results?sslmode=require", "postgres://qa:***@db.plant:5433/results?sslmode=require"},
        {"postgresql://qa@db.plant/results?password=s3cret&sslmode=require",
         "postgresql://qa@db.plant/results?password=***&sslmode=require"},
        {"postgresql://db.plant/results", "postgresql://db.plant/results"},
        {"postgresql:///results?host=/run/pg&user=qa&password=s3cret", "postgresql:///results?host=/run/pg&user=qa&password=***"},
        {"results.sqlite", "results.sqlite"},
        {"/share/qa:s3cret@x.sqlite", "/share/qa:s3cret@x.sqlite"}, // a file name is no URI: nothing hidden
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zdb::maskTarget(c.target), c.masked) << c.target;
        std::string said = zdb::maskSecrets(std::string("cannot reach ") + c.target + ": password \"s3cret\" refused",
                                            c.target);
        bool holds = std::string(c.target).find("s3cret") != std::string::npos;
        EXPECT_EQ(said.find("s3cret") == std::string::npos, zdb::isPostgresTarget(c.target) && holds) << said;
    }
    // A percent-encoded password is hidden as written and as decoded.
    std::string t = "postgresql://qa:p%40ss@db/r";
    EXPECT_EQ(zdb::maskSecrets("p%40ss p@ss", t), "*** ***");
}

// A record without a runId is keyed by the fleet's own digest of its bytes,
// so that it is one run in a folder and in the database alike.
TEST(DatabasePieces, KeysAreTheFleets) {
    EXPECT_EQ(zdb::recordKey("{}", "3f2a0000-0000-4000-8000-000000000001"), "3f2a0000-0000-4000-8000-000000000001");
    for (const char *bytes : {"", "a", "{\"schema\": 2}"}) {
        FleetRun run;
        run.digest = recordDigest(bytes);
        EXPECT_EQ(zdb::recordKey(bytes, ""), fleetRunKey(run)) << bytes;
    }
    EXPECT_NE(zdb::recordKey("a", ""), zdb::recordKey("b", ""));
}

// The quick read takes exactly the records the fleet's reader takes, and
// reads from them what it reads; anything else it leaves to that reader.
TEST(DatabasePieces, QuickReadAgreesWithTheFleetsReader) {
    std::string schema = std::to_string(kReportSchema);
    const std::string head = "{\"schema\": " + schema + ", \"outcome\": \"failed\", \"start\": \"2026-11-01T09:00:00+03:00\", ";
    const std::vector<std::string> texts = {
        head + "\"steps\": []}",
        head + "\"board\": {\"serialShown\": \"01\\u0030 7\"}, \"steps\": [{\"key\": \"INTLINKS\", \"status\": \"failed\"}]}",
        // a step's measurement before its key, repeated fields, two steps arrays
        head + "\"steps\": [{\"measurements\": [{\"name\": \"hostPortWrite\", \"value\": 5}], \"key\": \"HOST\", "
               "\"status\": \"passed\", \"status\": \"failed\", \"measurements\": [{\"name\": \"hostPortRead\", "
               "\"value\": 7, \"value\": \"x\", \"shown\": \"7.0\"}]}], \"steps\": [3, {\"key\": \"memory\", "
               "\"processor\": \"P3\", \"status\": \"failed\"}], \"errorCount\": 4, \"errorCount\": \"5\"}",
        head + "\"board\": {\"serialShown\": \"A\"}, \"board\": {\"serialShown\": 3}, \"steps\": []}",
        head + "\"errorCount\": 1e300, \"findingCount\": -0.0, \"steps\": []}",
        head + "\"steps\": [{\"key\": \"\\ud83d\\ude00\", \"status\": \"failed\", \"processor\": \"\"}]}",
        head + "\"steps\": []} ",
        head + "\"steps\": []}x",                                 // trailing text
        head + "\"steps\": [}",                                    // cut
        head + "\"steps\": [], \"bad\": \"\\ud800\"}",            // a lone surrogate
        head + "\"steps\": [], \"bad\": \"\xc3\x28\"}",           // broken UTF-8
        head + "\"steps\": [], \"bad\": \"\xed\xa0\x80\"}",       // a surrogate in UTF-8
        head + "\"steps\": [], \"n\": 01}",                       // a leading zero
        head + "\"steps\": [], \"n\": 1.}",
        head + "\"steps\": [], \"t\": \"tab\there\"}",           // a raw control character
        "{\"schema\": 1, \"outcome\": \"passed\"}",                // no steps
        "{\"schema\": " + std::to_string(kReportSchema + 1) + ", \"outcome\": \"passed\", \"steps\": []}",
        "{\"schema\": \"2\", \"outcome\": \"passed\", \"steps\": []}",
        "[1, 2]",
        "",
    };
    for (const std::string &text : texts) {
        FleetRun fleet, quick;
        std::string why;
        bool fleetTakes = readFleetRun(text, fleet, why);
        zdb::RunRows rows;
        bool quickTakes = zdb::scanRecordRows(text, "f.json", "", rows, quick);
        if (quickTakes) {
            EXPECT_TRUE(fleetTakes) << "taken quickly but not by the fleet: " << text;
            EXPECT_EQ(quick.serial, fleet.serial) << text;
            EXPECT_EQ(quick.start, fleet.start) << text;
            EXPECT_EQ(quick.startSeconds, fleet.startSeconds) << text;
            EXPECT_EQ(quick.outcome, fleet.outcome) << text;
            EXPECT_EQ(quick.errorCount, fleet.errorCount) << text;
            EXPECT_EQ(quick.findingCount, fleet.findingCount) << text;
            EXPECT_EQ(quick.failedSteps, fleet.failedSteps) << text;
        }
        // Either way the rows say what the fleet reads: its failed steps.
        zdb::RunRows all;
        bool loads = zdb::recordRows(text, "f.json", "", all, why);
        EXPECT_EQ(loads, fleetTakes) << text;
        if (loads) {
            std::vector<std::string> failed;
            const zdb::ChildRows &steps = all.children[0];
            for (std::size_t at = 0; at + steps.columns.size() <= steps.cells.size(); at += steps.columns.size())
                if (steps.cells[at + 4].s == "failed")
                    failed.push_back(steps.cells[at + 2].kind == zdb::Value::Null
                                         ? steps.cells[at + 1].s
                                         : steps.cells[at + 1].s + " " + steps.cells[at + 2].s);
            EXPECT_EQ(failed, fleet.failedSteps) << text;
        }
    }
}

// ---- Both engines ----

class Engines : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name = name.substr(0, name.find('/')); // "Case/sqlite": one folder, not two
        dir_ = scratch(GetParam() + "-" + name);
        if (GetParam() == "postgresql" && !PostgresServer::instance().available())
            GTEST_SKIP() << PostgresServer::instance().why();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string target(const std::string &name) {
        if (GetParam() == "sqlite")
            return (dir_ / (name + ".sqlite")).string();
        return PostgresServer::instance().freshDatabase(name);
    }
    fs::path dir_;
};

// One scenario: the same fleet through its folder and through the
// database gives the same summary and CSV; a second load adds nothing; the
// virtual board's runs can be left out; the database upgrades as it goes;
// no password shows anywhere.
TEST_P(Engines, FleetThroughTheDatabaseIsTheFolders) {
    fs::path records = writeFleet(dir_ / "records");
    std::string db = target("fleet");

    Ran folder = report({"-o", (dir_ / "folder.html").string(), "--csv", (dir_ / "folder.csv").string(),
                         records.string()},
                        dir_);
    ASSERT_EQ(folder.status, 0) << folder.err;

    Ran first = report({"--into", db, records.string()}, dir_);
    EXPECT_EQ(first.status, 1) << "two files are not records: " << first.err;
    EXPECT_NE(first.err.find("skipped " + (records / "notes.json").string() + ": not a result record"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find(": 9 runs loaded, 0 already there, 2 files skipped\n"), std::string::npos) << first.err;
    Ran second = report({"--into", db, records.string()}, dir_);
    EXPECT_NE(second.err.find(": 0 runs loaded, 9 already there, 2 files skipped\n"), std::string::npos) << second.err;
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), 9);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM steps"), 9 * 5);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM error_lines"), 2 * 5);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM faults"), 5);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs WHERE run_key LIKE 'digest:%' AND record_schema = 2"), 1);

    Ran from = report({"--from", db, "-o", (dir_ / "db.html").string(), "--csv", (dir_ / "db.csv").string()}, dir_);
    ASSERT_EQ(from.status, 0) << from.err;
    std::string summary = summaryOf(readAll(dir_ / "folder.html"));
    EXPECT_NE(summary.find("\"runs\": 9"), std::string::npos) << summary;
    EXPECT_EQ(summaryOf(readAll(dir_ / "db.html")), summary);
    EXPECT_EQ(readAll(dir_ / "db.csv"), readAll(dir_ / "folder.csv"));
    // The whole page, its charts made from counts and rates the database
    // gives, is the folder's.
    std::string folderPage = pageBody(readAll(dir_ / "folder.html")), dbPage = pageBody(readAll(dir_ / "db.html"));
    EXPECT_NE(folderPage.find("Скорости обмена"), std::string::npos);
    EXPECT_EQ(dbPage, folderPage);
    // The link to a run's page survives the trip.
    EXPECT_NE(readAll(dir_ / "db.html").find("records/01001/run1.html"), std::string::npos);

    // The views a dashboard reads agree with the fleet.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM board_last_run"), 4);
    EXPECT_EQ(count(db, "SELECT serial_shown FROM board_last_run WHERE run_id LIKE '%0005'"), 1002)
        << "the later runId wins a tie in the same second";
    EXPECT_EQ(count(db, "SELECT boards FROM failing_steps_pareto WHERE step_key = 'memory' AND processor = 'P3'"), 1);
    EXPECT_EQ(count(db, "SELECT SUM(runs) FROM yield_by_day"), 9);

    Ran bench = report({"--from", db, "--bench-only", "-o", (dir_ / "bench.html").string()}, dir_);
    ASSERT_EQ(bench.status, 0) << bench.err;
    EXPECT_NE(summaryOf(readAll(dir_ / "bench.html")).find("\"runs\": 7"), std::string::npos);

    // A copy of a run under a lesser path: counted once, linked by that path.
    fs::create_directories(records / "00-copies");
    fs::copy_file(records / "01001" / "run1.json", records / "00-copies" / "run1.json");
    Ran copies = report({"--into", db, (records / "00-copies").string()}, dir_);
    EXPECT_NE(copies.err.find(": 0 runs loaded, 1 already there, 0 files skipped\n"), std::string::npos) << copies.err;
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs WHERE source_file LIKE '%00-copies%run1.json'"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), 9);
    // The folder with the copy in it, and the database, still agree, with
    // and without the runs of the virtual board.
    for (const std::vector<std::string> &only : {std::vector<std::string>{}, std::vector<std::string>{"--bench-only"}}) {
        std::vector<std::string> fromFolder = only, fromDb = {"--from", db};
        fromDb.insert(fromDb.end(), only.begin(), only.end());
        for (auto *args : {&fromFolder, &fromDb}) {
            std::string stem = (dir_ / (args == &fromFolder ? "again-folder" : "again-db")).string();
            args->insert(args->end(), {"-o", stem + ".html", "--csv", stem + ".csv"});
        }
        fromFolder.push_back(records.string());
        ASSERT_EQ(report(fromFolder, dir_).status, 0);
        ASSERT_EQ(report(fromDb, dir_).status, 0);
        EXPECT_EQ(pageBody(readAll(dir_ / "again-db.html")), pageBody(readAll(dir_ / "again-folder.html")))
            << only.size();
        EXPECT_EQ(readAll(dir_ / "again-db.csv"), readAll(dir_ / "again-folder.csv")) << only.size();
    }

    if (GetParam() == "postgresql") {
        for (const std::string &shown : {first.err, second.err, from.err, readAll(dir_ / "db.html"),
                                         readAll(dir_ / "db.csv")}) {
            EXPECT_EQ(shown.find(PostgresServer::kPassword), std::string::npos) << shown.substr(0, 400);
            EXPECT_EQ(shown.find(PostgresServer::kPasswordDecoded), std::string::npos);
        }
        EXPECT_NE(first.err.find("ztest:***@"), std::string::npos) << first.err;
    }
}

// An older database is upgraded in place and keeps its runs; a newer one
// is refused with one line, and left as it is.
TEST_P(Engines, OlderDatabaseUpgradesNewerIsRefused) {
    fs::path records = writeFleet(dir_ / "records");
    std::string db = target("versions");
    std::string why;
    {
        auto old = zdb::openDatabase(db, why, 1);
        ASSERT_TRUE(old) << why;
        EXPECT_EQ(zdb::databaseVersion(*old, why), 1);
        ASSERT_TRUE(old->exec("INSERT INTO runs (run_key, record_schema, start_seconds, outcome, error_count, "
                              "finding_count, source_file, loaded_at) VALUES ('old-run', 2, 0, 'passed', 0, 0, "
                              "'old.json', '2026-01-01 00:00:00')",
                              why))
            << why;
    }
    Ran upgrade = report({"--into", db, (records / "01001").string()}, dir_);
    EXPECT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_EQ(count(db, "SELECT MAX(version) FROM schema_version"), zdb::kDatabaseVersion);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), 3);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM yield_by_bench"), 2);

    {
        auto db2 = zdb::openDatabase(db, why);
        ASSERT_TRUE(db2) << why;
        ASSERT_TRUE(db2->exec("UPDATE schema_version SET version = 99", why)) << why;
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--into", db, records.string()}, std::vector<std::string>{"--from", db}}) {
        Ran refused = report(args, dir_);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_NE(refused.err.find("database schema version 99 is newer than this zorvantik-report's (" +
                                   std::to_string(zdb::kDatabaseVersion) + "): use a newer zorvantik-report"),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), 3);
}

INSTANTIATE_TEST_SUITE_P(Database, Engines, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// A database that changes between the first reads of its two connections
// (here the file itself is moved away: the second connection makes a new,
// empty one) is read by the first alone, to the same fleet.
TEST(DatabaseSqlite, FleetReadByOneConnectionWhenTheSecondSeesAnotherDatabase) {
    fs::path dir = scratch("sqlite-one-connection");
    fs::path records = writeFleet(dir / "records");
    std::string file = (dir / "fleet.sqlite").string();
    report({"--into", file, records.string()}, dir);
    std::ostringstream csv, csvAlone;
    Fleet both, alone;
    std::string why;
    {
        auto db = zdb::openDatabase(file, why);
        ASSERT_TRUE(db) << why;
        ASSERT_TRUE(zdb::fleetFromDatabase(*db, false, both, &csv, why)) << why;
    }
    auto db = zdb::openDatabase(file, why);
    ASSERT_TRUE(db) << why;
    for (const char *suffix : {"", "-wal", "-shm"})
        if (fs::exists(file + suffix))
            fs::rename(file + suffix, file + suffix + ".moved");
    ASSERT_TRUE(zdb::fleetFromDatabase(*db, false, alone, &csvAlone, why)) << why;
    EXPECT_EQ(alone.runs, 9);
    EXPECT_EQ(fleetSummaryJson(alone), fleetSummaryJson(both));
    EXPECT_EQ(csvAlone.str(), csv.str());
    EXPECT_EQ(pageBody(renderFleetPage(alone, dir.string(), "")), pageBody(renderFleetPage(both, dir.string(), "")));
    fs::remove_all(dir);
}

// The server stopped in the middle of a long load: the load says so and
// fails; once the server is back, a second load completes it, nothing
// twice.
TEST(DatabasePostgres, LoadCutOffCompletesWithoutDuplicates) {
    PostgresServer &server = PostgresServer::instance();
    if (!server.available())
        GTEST_SKIP() << server.why();
    fs::path dir = scratch("cutoff");
    constexpr int kRuns = 3000;
    for (int i = 0; i < kRuns; ++i) {
        char id[64], start[40], serial[8];
        std::snprintf(id, sizeof id, "7b000000-0000-4000-8000-%012d", i);
        std::snprintf(start, sizeof start, "2026-11-%02dT%02d:%02d:00+03:00", 1 + i % 28, i / 60 % 24, i % 60);
        std::snprintf(serial, sizeof serial, "%05d", 2000 + i / 3);
        writeAll(dir / "records" / (std::string(serial) + "-" + std::to_string(i) + ".json"),
                 makeRecord({3, id, "adapter", serial, start, i % 7 ? "passed" : "failed",
                             i % 7 ? std::vector<std::string>{} : std::vector<std::string>{"INTLINKS"}, 60}));
    }
    std::string db = server.freshDatabase("cutoff");
    {
        Spawned load({"--into", db, (dir / "records").string()}, dir);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        long long stored = 0;
        while (stored < 400 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::string why; // no table yet until the load has made it
            stored = countOr(db, "SELECT COUNT(*) FROM runs", why);
        }
        ASSERT_GE(stored, 400);
        ASSERT_TRUE(server.stop("immediate"));
        int status = load.wait();
        std::string err = load.err();
        ASSERT_TRUE(server.start());
        long long kept = count(db, "SELECT COUNT(*) FROM runs");
        EXPECT_LT(kept, kRuns) << "the server went away before the end";
        EXPECT_EQ(status, 1) << err;
        EXPECT_NE(err.find("files not loaded"), std::string::npos) << err;
        EXPECT_EQ(err.find(PostgresServer::kPasswordDecoded), std::string::npos) << err;
        // Every run kept is whole.
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM steps"), kept * 5);
    }
    Ran again = report({"--into", db, (dir / "records").string()}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), kRuns);
    EXPECT_EQ(count(db, "SELECT COUNT(DISTINCT run_key) FROM runs"), kRuns);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM steps"), kRuns * 5);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM error_lines"), (kRuns + 6) / 7 * 2);
    fs::remove_all(dir);
}

// --watch loads a record that lands (renamed into place from .tmp), ends
// on SIGTERM with exit 0, and on its next start takes what landed while it
// was stopped.
TEST(DatabaseWatch, PicksUpWhatLandsAndCatchesUp) {
    fs::path dir = scratch("watch");
    fs::path folder = dir / "archive";
    fs::create_directories(folder);
    std::string db = (dir / "watch.sqlite").string();
    auto land = [&](int i, const std::string &sub) {
        char id[64];
        std::snprintf(id, sizeof id, "9c000000-0000-4000-8000-%012d", i);
        fs::path file = folder / sub / ("run" + std::to_string(i) + ".json");
        writeAll(fs::path(file.string() + ".tmp"), makeRecord({3, id, "adapter", "03001",
                                                               "2026-12-01T10:00:0" + std::to_string(i) + "+03:00",
                                                               "passed", {}, 60}));
        fs::rename(file.string() + ".tmp", file);
    };
    auto waitFor = [&](long long runs) {
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(db) && count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'runs'") == 1 &&
                count(db, "SELECT COUNT(*) FROM runs") >= runs)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    land(1, "");
    {
        Spawned watch({"--into", db, "--watch", "--interval", "60", folder.string()}, dir);
        ASSERT_TRUE(waitFor(1)) << watch.err();
        land(2, "");
        land(3, "03001"); // a folder made after the start
        writeAll(folder / "run9.json.tmp", "{\"half\": ");
        EXPECT_TRUE(waitFor(3)) << "no rescan within 60 s: notification alone must find them; " << watch.err();
        kill(watch.pid, SIGTERM);
        EXPECT_EQ(watch.wait(), 0) << watch.err();
        EXPECT_NE(watch.err().find("stopped: 3 runs loaded"), std::string::npos) << watch.err();
        EXPECT_EQ(watch.err().find("run9"), std::string::npos) << watch.err();
    }
    land(4, "03001");
    {
        Spawned watch({"--into", db, "--watch", folder.string()}, dir);
        EXPECT_TRUE(waitFor(4)) << watch.err();
        kill(watch.pid, SIGINT);
        EXPECT_EQ(watch.wait(), 0) << watch.err();
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM runs"), 4);
    fs::remove_all(dir);
}

} // namespace
