// DownloaderSubmodule: fetches replay files from the web into the replay folder.
//
//   std::shared_ptr<DownloaderSubmodule> downloader =
//       DownloaderSubmodule::Create(module, store, "NA1", metrics, files);
//   downloader->SetTrecPath(folder);
//   downloader->QueueDownload(42);  // downloading 0 now; the job does the rest
//
// Per game, the download job asks the server for the address
// ("replays.retrieval" / "getDownloadUrl"), fetches it with one HTTP GET
// through the host, writes the body into the folder under the address's file
// name, and hands the file to the FileManager, which makes the record watch
// through the store. Any failure before the file is in place leaves the record
// in retryDownload; a file whose metadata cannot be read leaves it
// downloading at 100. Nothing is retried automatically.
//
// Promises:
// - Files are only ever created directly in the replay folder, under a plain
//   name (download_file_name.h); an address without one is refused.
// - The body is written from the host's memory, never copied: a replay is
//   held once between the transfer and the write.
// - A file appears complete or not at all: it is written to a temporary file
//   of the folder and renamed over the target, so a failed download leaves
//   an earlier replay of that name untouched, and a symbolic link at the
//   target is replaced, never written through.
// - One job at a time drains the queue, games queued while it runs included,
//   across replacements too: a downloader made to replace another (on new
//   login data) takes over its queue and its job, so two downloads never run
//   at once. The job always downloads with the newest downloader's platform
//   id and folder; a game whose download was under way when its downloader
//   was replaced goes back to the front of the queue at the next step, and
//   the successor starts it again. A replaced downloader lives until its job ends.
// - A file lands in the folder that is current when the body has arrived,
//   even when the folder changed during the transfer.
//
// Not thread-safe: QueueDownload, SetTrecPath and the job run one at a time
// on the module's callback context. REQUIRES: the module, the metrics and the
// file manager outlive every job of the downloader.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "framework/hostapi/failure.h"
#include "framework/hostapi/maybe_type.h"

namespace Zorv::Client {
class AppModule;
}

namespace Zorv::Client::Replays {

class DownloaderSubmodule;
class FileManager;
class MetadataStore;
class ReplayMetrics;

// What a downloader hands to its successor: the queue of game ids and the
// one job that drains it, which runs with the newest downloader.
struct DownloadLane {
  std::deque<uint64_t> queue;
  int32_t jobsRunning = 0;
  std::weak_ptr<DownloaderSubmodule> current;
};

class DownloaderSubmodule : public std::enable_shared_from_this<DownloaderSubmodule> {
 public:
  // Logs the construction with the platform id. A downloader made to replace
  // `predecessor` takes over its queue and job; without one it starts with an
  // empty queue. The downloader must be owned by a shared pointer (its job
  // holds it for a step), hence the factory.
  static std::shared_ptr<DownloaderSubmodule> Create(
      AppModule& module, std::shared_ptr<MetadataStore> store, std::string platformId,
      ReplayMetrics& metrics, FileManager& fileManager,
      const std::shared_ptr<DownloaderSubmodule>& predecessor = nullptr);
  DownloaderSubmodule(const DownloaderSubmodule&) = delete;
  DownloaderSubmodule& operator=(const DownloaderSubmodule&) = delete;

  // ---- Virtual slots, in order after the destructor --------------------------------------------
  virtual ~DownloaderSubmodule();
  // Makes the record downloading at 0 (published), appends the game (a game
  // may be queued twice) and schedules the download job unless it runs.
  virtual void QueueDownload(uint64_t gameId);
  // Downloads `url` into the folder; the written file's path, or empty after
  // the failure was logged and sent as a metric.
  virtual std::string DownloadTrec(const std::string& url, uint64_t gameId);
  // The game's download address from the server, or empty after the failure
  // was logged and sent as a metric.
  virtual std::string FetchDownloadUrl(uint64_t gameId);
  virtual void SetTrecPath(const std::string& path);

  // One game, start to end: address, download, then the file's metadata into
  // the store. Any failure before the file is written marks retryDownload. A
  // downloader replaced meanwhile stops at its next step and puts the game
  // back at the front of the queue for its successor.
  void DownloadGame(uint64_t gameId);

  // Writes `bytes` to `path` whole or not at all: through a temporary file in
  // the same folder, renamed over `path` (not synced to disk). On failure the
  // temporary file is gone and whatever was at `path` is unchanged. The new
  // file gets the permissions of any new file (0666 less the umask).
  static MaybeType<Failure, void> WriteFile(const std::string& path, std::string_view bytes);

  const std::string& platformId() const { return platformId_; }
  const std::string& trecPath() const { return trecPath_; }
  bool downloadJobRunning() const { return lane_->jobsRunning > 0; }
  const std::deque<uint64_t>& downloadQueue() const { return lane_->queue; }
  // True once a successor has taken over the queue.
  bool Superseded() const {
    const std::shared_ptr<DownloaderSubmodule> current = lane_->current.lock();
    return current && current.get() != this;
  }

 protected:
  DownloaderSubmodule(AppModule& module, std::shared_ptr<MetadataStore> store,
                      std::string platformId, ReplayMetrics& metrics, FileManager& fileManager,
                      std::shared_ptr<DownloadLane> lane);

 private:
  // Drains the lane's queue, each game with the lane's newest downloader.
  static void RunDownloadJob(const std::shared_ptr<DownloadLane>& lane,
                             const std::shared_ptr<DownloaderSubmodule>& scheduler);
  // Logs and reports a folder and file name that do not join; answers empty.
  std::string JoinFailed(const std::string& folder, const std::string& fileName, uint64_t gameId);
  // Puts a game whose download this replaced downloader started back at the
  // front of the queue, for the successor.
  void HandBack(uint64_t gameId);

  AppModule& module_;
  std::shared_ptr<MetadataStore> store_;
  std::string platformId_;
  std::string trecPath_;
  // Shared with the predecessors and successors of this downloader.
  std::shared_ptr<DownloadLane> lane_;
  ReplayMetrics& metrics_;
  FileManager& fileManager_;
};

}  // namespace Zorv::Client::Replays
