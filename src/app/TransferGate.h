#pragma once
// How many phones receive a package's bytes at once during "安装全部", every phone
// on a worker of its own. A phone that has all its bytes and checks the package
// (copying, verifying, optimising: seconds to a minute) holds no place, so every
// phone's own work overlaps the others' transfers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace app {

// Transfers at once: a phone's checking time does not count, so this bounds only
// the bytes in flight (each transfer holds the piece being sent and the next one
// read ahead, up to 1 MiB each). A USB 2.0 bus gives 35-40 MB/s in all, which a
// few phones fill; more at once only keeps more packages half-sent. Measured with
// bench/phones_at_once.sh (8 MB package, each phone checking it for 3 s, loopback
// doubles under Wine): 8 phones took 1.22x one phone's time, 16 phones 1.39x, and
// each added phone 1.4-1.9 MiB of memory.
inline constexpr std::size_t kTransfersAtOnce = 4;

class TTransferGate {
  public:
    explicit TTransferGate(std::size_t places) : FPlaces(places) {}

    // Waits for a place; false (no place taken) once the gate is closed.
    bool Enter();
    void Leave();
    // The run is ended: waiters go home, nobody enters again.
    void Close();
    // Transfers now, and the most there were at once.
    std::size_t Busy() const;
    std::size_t MostBusy() const;

    // A place held by one transfer: given back when its bytes are all sent, or
    // when it ends however it ends.
    class TPlace {
      public:
        explicit TPlace(TTransferGate& gate) : FGate(gate), FHeld(gate.Enter()) {}
        ~TPlace() { Leave(); }
        TPlace(const TPlace&) = delete;
        TPlace& operator=(const TPlace&) = delete;
        bool Held() const { return FHeld; }
        // From the transfer's own thread or its progress callback, once.
        void Leave() {
            if (FHeld.exchange(false))
                FGate.Leave();
        }

      private:
        TTransferGate& FGate;
        std::atomic<bool> FHeld;
    };

  private:
    mutable std::mutex FMutex;
    std::condition_variable FFree;
    std::size_t FPlaces, FBusy = 0, FMostBusy = 0;
    bool FClosed = false;
};

} // namespace app
