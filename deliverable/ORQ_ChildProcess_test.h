// A host test that needs a second process (a second host on the same data,
// a call under a file size limit) runs this test program again with one
// test of its own, told what to do through its environment.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace OrqChildProcess {

// This process's environment for such a child: the child runs its one test
// whole, without this program's shard or report file, and ends by releasing
// the library rather than through the leak checker's count.
inline QProcessEnvironment Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("GTEST_TOTAL_SHARDS");
    env.remove("GTEST_SHARD_INDEX");
    env.remove("GTEST_OUTPUT");
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return env;
}

// Starts this program as `child` with the test `filter` ("Suite.Test") and
// the environment; true when it ended within `milliseconds`.
inline bool Run(QProcess* child, const QString& filter, const QProcessEnvironment& env, int milliseconds)
{
    child->setProcessEnvironment(env);
    child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    return child->waitForFinished(milliseconds);
}

// The same with the child's output and errors in one: what it printed, and
// whether it ended within `milliseconds`.
inline QString RunMerged(const QString& filter, const QProcessEnvironment& env, int milliseconds, bool* ended)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    *ended = Run(&child, filter, env, milliseconds);
    return QString::fromUtf8(child.readAll());
}

} // namespace OrqChildProcess
