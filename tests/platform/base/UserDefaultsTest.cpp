/*
 * Exercises a settings store that keeps each domain in a JSON file: typed values, change signals,
 * reloading, writes that fail midway and writes handed to the global thread pool. A second
 * UserDefaults opened on the same path reads the file afresh, and so shows what reached the disk
 * rather than what the first object holds in memory. Two helpers create the hard conditions: one
 * caps the file size for the process, the other occupies the pool's threads so that a queued write
 * cannot run there. The last test covers the languages taken from the environment.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPoint>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/UserDefaults.h"

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("domain.json")) const { return folder.filePath(name); }
    QTemporaryDir folder;
};

TEST_F(UserDefaultsTest, TypedReadsAnswerOnlyForTheirOwnType)
{
    UserDefaults defaults(path());
    defaults.setBool("bool", true);
    defaults.setInteger("integer", 42);
    defaults.setDouble("double", 2.5);
    defaults.setString("string", "text");
    // The length is given because the bytes start with a zero, where a plain C string would end;
    // 0xff is not valid UTF-8, so they cannot be stored as ordinary text either.
    defaults.setData("data", QByteArray("\x00\x01\xff", 3));
    defaults.setStringList("list", {"a", "b"});

    // Every value survives a relaunch with its type.
    UserDefaults reread(path());
    // The same expectations run on the object that made the changes and on one that read them from
    // the file, so both must agree on types as well as values.
    for (UserDefaults* d : {&defaults, &reread}) {
        EXPECT_EQ(d->boolValue("bool"), true);
        EXPECT_EQ(d->integer("integer"), 42);
        EXPECT_EQ(d->doubleValue("double"), 2.5);
        EXPECT_EQ(d->string("string"), QString("text"));
        EXPECT_EQ(d->data("data"), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(d->stringList("list"), QStringList({"a", "b"}));
        // An integer reads as a double too, as numbers do.
        EXPECT_EQ(d->doubleValue("integer"), 42.0);

        // A mismatch gives no value rather than a converted one: 42 is not true, true is not 1,
        // and 2.5 is not cut to 2.
        EXPECT_EQ(d->boolValue("integer"), std::nullopt);
        EXPECT_EQ(d->boolValue("string"), std::nullopt);
        EXPECT_EQ(d->integer("bool"), std::nullopt);
        EXPECT_EQ(d->integer("double"), std::nullopt);
        EXPECT_EQ(d->string("data"), std::nullopt);
        EXPECT_EQ(d->data("string"), std::nullopt);
        EXPECT_EQ(d->stringList("string"), std::nullopt);
        EXPECT_EQ(d->dictionary("list"), std::nullopt);
        EXPECT_EQ(d->boolValue("absent"), std::nullopt);
    }
}

TEST_F(UserDefaultsTest, ObjectsAreNormalisedToTheirStoredForm)
{
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.setObject("int", QVariant(int(7))));
    EXPECT_TRUE(defaults.setObject("strings", QVariant(QStringList {"x"})));
    EXPECT_TRUE(defaults.setObject("mixed", QVariantList {QString("x"), qint64(1)}));
    EXPECT_TRUE(defaults.setObject("map", QVariantMap {{"k", true}}));
    // QPoint has no stored form, so the call is refused and, as checked below, the key stays
    // absent.
    EXPECT_FALSE(defaults.setObject("point", QVariant(QPoint(1, 2))));
    EXPECT_EQ(defaults.integer("int"), 7);
    EXPECT_EQ(defaults.stringList("strings"), QStringList {"x"});
    // A list holding anything but texts is no string list.
    EXPECT_EQ(defaults.stringList("mixed"), std::nullopt);
    EXPECT_EQ(defaults.array("mixed")->size(), 2);
    EXPECT_EQ(defaults.dictionary("map")->value("k"), QVariant(true));
    EXPECT_FALSE(defaults.contains("point"));
}

TEST_F(UserDefaultsTest, DomainsAreSeparateFilesAndChangesAreReported)
{
    UserDefaults first(path("first.json"));
    UserDefaults second(path("second.json"));
    QSignalSpy changed(&first, &UserDefaults::changed);
    first.setString("key", "first");
    second.setString("key", "second");
    EXPECT_EQ(first.string("key"), QString("first"));
    EXPECT_EQ(second.string("key"), QString("second"));
    first.remove("key");
    first.remove("key");
    EXPECT_FALSE(first.contains("key"));
    // A set and one real removal; removing an absent key reports nothing.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(UserDefaults(path("first.json")).contains("key"));

    // The application's domain lives under the test's own configuration folder.
    EXPECT_TRUE(UserDefaults::domainFilePath("com.vantorel.app")
                    .startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantorel/"));
    // The application's own settings file is named after its identifier.
    EXPECT_EQ(UserDefaults::standard().filePath(),
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantorel/dev.dorvik.vantorel.json");
}

TEST_F(UserDefaultsTest, WritesWholeFilesAndReloadsWhatAnotherProcessWrote)
{
    const QString file = path("nested/folder/domain.json");
    UserDefaults writer(file);
    for (int i = 0; i < 20; ++i)
        writer.setInteger(QStringLiteral("key%1").arg(i), i);
    // The folder is made, the file is one valid JSON object, and no temporary file is left.
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(stored.readAll()).isObject());
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList {"domain.json"});

    // Reads the file when it is built; what the writer stores afterwards stays invisible until
    // reload().
    UserDefaults reader(file);
    writer.setString("late", "value");
    EXPECT_FALSE(reader.contains("late"));
    reader.reload();
    EXPECT_EQ(reader.string("late"), QString("value"));
    EXPECT_EQ(reader.integer("key19"), 19);
}

TEST_F(UserDefaultsTest, UnreadableFilesAndMemoryDomainsStartEmpty)
{
    const QString file = path();
    {
        QFile broken(file);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
    }
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.keys().isEmpty());
    // Broken contents must not block later writes: the next one replaces them with a valid file.
    defaults.setBool("works", true);
    EXPECT_EQ(UserDefaults(file).boolValue("works"), true);

    UserDefaults memory {QString()};
    memory.setBool("kept", true);
    // A memory domain has no file to read back, so reloading discards what was set.
    memory.reload();
    EXPECT_FALSE(memory.contains("kept"));
}

// Caps how large a file this process may write, as a full disk would, until it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Past the cap a write fails with EFBIG instead of ending the process.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_saved;
        // Only the soft limit is lowered; the hard limit stays, so that an unprivileged process
        // may raise the soft one again afterwards.
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first: restoring the signal's old action while the cap still held
        // could let a write in between end the process.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }

private:
    rlimit m_saved {};
    void (*m_savedHandler)(int) = nullptr;
};

TEST_F(UserDefaultsTest, AWriteInterruptedMidwayLeavesTheOldFileWhole)
{
    const QString file = path();
    UserDefaults defaults(file);
    defaults.setString("folder", "/kept");
    defaults.setInteger("count", 7);
    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();
    ASSERT_LT(before.size(), 512);

    bool written = true;
    {
        // The new contents are far larger than what may be written: the write stops midway.
        FileSizeLimit limit(512);
        written = defaults.setString("notes", QString(4096, u'x'));
    }
    EXPECT_FALSE(written);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
    stored.close();
    UserDefaults reread(file);
    EXPECT_EQ(reread.string("folder"), QString("/kept"));
    EXPECT_EQ(reread.integer("count"), 7);
    // Hidden files are listed too, so a partly written temporary file left under a dotted name
    // would show up here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"domain.json"});
}

// Keeps every thread of the global pool busy until released, so that a background write waits.
class BusyPool {
public:
    // Starts one blocking task for each thread the pool may run, then waits until that many have
    // started. With four threads, four tasks hold them and a later one has to queue. Other work
    // already in the pool would delay the constructor until it ends.
    BusyPool()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            pool->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
        m_started.acquire(m_count);
    }
    ~BusyPool() { release(); }
    // Frees the blocked tasks and waits until the pool is empty, including writes queued behind
    // them. The tasks use this object's semaphores, so it must not go before they end. Zeroing the
    // count makes a second call release nothing.
    void release()
    {
        m_release.release(m_count);
        m_count = 0;
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    int m_count = 0;
    QSemaphore m_started;
    QSemaphore m_release;
};

TEST_F(UserDefaultsTest, BackgroundWritesReadBackAtOnceAndReachTheFileInOrder)
{
    const QString file = path();
    UserDefaults defaults(file);
    QSignalSpy changes(&defaults, &UserDefaults::changed);
    {
        BusyPool busy;
        defaults.setStringInBackground("folder", "/first");
        // Readable and reported now, though the file has not been written yet.
        EXPECT_EQ(defaults.string("folder"), QString("/first"));
        EXPECT_EQ(changes.count(), 1);
        EXPECT_FALSE(QFileInfo::exists(file));
        // A setter meanwhile writes everything itself; the queued write must not bring back
        // an older state.
        defaults.setInteger("count", 2);
        EXPECT_EQ(UserDefaults(file).string("folder"), QString("/first"));
        defaults.setStringInBackground("folder", "/second");
    }
    defaults.waitForPendingWrites();
    UserDefaults reread(file);
    // Finding /second together with count 2 shows that neither queued write put back a state from
    // before a later change.
    EXPECT_EQ(reread.string("folder"), QString("/second"));
    EXPECT_EQ(reread.integer("count"), 2);
}

TEST_F(UserDefaultsTest, ABackgroundWriteStillQueuedIsFinishedBeforeTheDomainGoes)
{
    const QString file = path();
    // Declared outside the inner scope so that the threads stay blocked while the store is
    // destroyed. A destructor that waited for a pool thread to do the write would never return.
    BusyPool busy;
    {
        UserDefaults defaults(file);
        defaults.setStringInBackground("folder", "/saved");
    }
    // Read while the pool is still busy: the write was not left to it.
    EXPECT_EQ(UserDefaults(file).string("folder"), QString("/saved"));

    UserDefaults memory {QString()};
    memory.setStringInBackground("folder", "/kept");
    EXPECT_EQ(memory.string("folder"), QString("/kept"));
    // The pool is still blocked here, so this must return without needing one of its threads.
    memory.waitForPendingWrites();
}

TEST(UserDefaultsEnvironmentTest, PreferredLanguagesComeFromTheLocaleVariables)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        QStringList expected;
    };
    // LANGUAGE wins over LC_ALL, which wins over LANG. LANGUAGE may list several, so de_DE:fr
    // gives de-DE and fr; zh_TW.UTF-8@stroke loses its encoding and modifier and becomes zh-TW. C
    // and POSIX give English, while no setting at all gives an empty list.
    const Case cases[] = {
        {"de_DE:fr", "", "en_US.UTF-8", {"de-DE", "fr"}},
        {"", "ja_JP.UTF-8", "en_US.UTF-8", {"ja-JP"}},
        {"", "", "zh_TW.UTF-8@stroke", {"zh-TW"}},
        {"", "", "C", {"en"}},
        {"", "POSIX", "de_DE", {"en"}},
        {"", "", "", {}},
    };
    const QByteArray saved[] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    // By the POSIX rules LC_MESSAGES ranks between LC_ALL and LANG, so a value from the
    // surrounding environment could change the cases that rely on LANG.
    qunsetenv("LC_MESSAGES");
    for (const Case& c : cases) {
        qputenv("LANGUAGE", c.language);
        qputenv("LC_ALL", c.lcAll);
        qputenv("LANG", c.lang);
        EXPECT_EQ(UserDefaults::environmentLanguages(), c.expected) << c.language << "|" << c.lcAll << "|" << c.lang;
    }
    qputenv("LANGUAGE", saved[0]);
    qputenv("LC_ALL", saved[1]);
    qputenv("LC_MESSAGES", saved[2]);
    qputenv("LANG", saved[3]);
}

}  // namespace
