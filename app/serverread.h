#pragma once
// The window's reads of the workshop server run on a thread of the pool, never the window's:
// a server that is slow or gone holds up only the read. The read opens its own connection
// there (a libpq connection is used by one thread only) and touches nothing of the window;
// what it gives comes back to `done` on the window's thread, unless `context` is gone by then
// (the read then ends in the background, unheard).
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <utility>

// The note a window shows while a read runs.
inline constexpr const char* kReadingServer = "Reading the workshop server...";

// The threads of these reads: a pool of their own, so that reads waiting on a silent server
// hold up nothing else that uses Qt's shared pool, and a superseded read still waiting holds
// up no newer one. Waited for when the program ends (each read gives up after its timeout).
inline QThreadPool& ServerReadPool() {
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(8);
        return true;
    }();
    (void)sized;
    return pool;
}

template <class T>
void ReadServerAway(QObject* context, std::function<T()> read, std::function<void(T)> done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)] {
                         T result = watcher->result();
                         watcher->deleteLater();
                         done(std::move(result));
                     });
    auto promise = std::make_shared<QPromise<T>>();
    watcher->setFuture(promise->future());
    ServerReadPool().start([promise, read = std::move(read)] {
        promise->start();
        promise->addResult(read());
        promise->finish();
    });
}

// Counts the requests of one kind: a result is shown only when no newer request came since
// its own (a stale one never overwrites a newer one).
class TReadTurn {
public:
    unsigned Next() { return ++latest_; }
    bool Latest(unsigned turn) const { return turn == latest_; }

private:
    unsigned latest_ = 0;
};
