// Browses for wireless-debugging phones for a few seconds and prints what it
// resolved, one service a line: kind, instance, address, TXT. For the tests (run
// in a network namespace beside an advertiser) and for trying on a real network.
#include "adb/MdnsSocket.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace adb::mdns;
    const int ms = argc > 1 ? std::atoi(argv[1]) : 3000;
    const std::size_t want = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 0;
    TSockets sockets;
    for (const TInterfaceResult& i : sockets.Interfaces())
        std::fprintf(stderr, "interface %s %s %s\n", i.name.c_str(), Address(i.ipv4, 0).c_str(),
                     i.failure.empty() ? "open" : i.failure.c_str());
    TBrowser browser;
    const auto services =
        Browse(sockets, browser, std::chrono::milliseconds(ms),
               [&](const std::vector<TService>& s) { return want && s.size() >= want; });
    for (const TService& s : services) {
        std::printf("%s %s %s %s", s.kind == TServiceKind::Pairing ? "pairing" : "connect",
                    s.instance.c_str(), s.host.c_str(), Address(s.ipv4, s.port).c_str());
        for (const auto& [k, v] : s.txt)
            std::printf(" %s=%s", k.c_str(), v.c_str());
        std::printf("\n");
    }
    return services.empty() ? 1 : 0;
}
