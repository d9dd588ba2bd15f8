#include "adb/Mdns.h"

#include <algorithm>
#include <cctype>

namespace adb::mdns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxName = 255;
constexpr std::uint16_t kClassIn = 1;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class TReader {
  public:
    explicit TReader(std::span<const std::uint8_t> packet) : FData(packet) {}

    std::size_t Pos() const { return FPos; }
    void Need(std::size_t n) const {
        if (n > FData.size() - FPos)
            throw TMdnsError("mDNS packet truncated");
    }
    std::uint8_t U8() {
        Need(1);
        return FData[FPos++];
    }
    std::uint16_t U16() {
        Need(2);
        const std::uint16_t v = static_cast<std::uint16_t>(FData[FPos] << 8 | FData[FPos + 1]);
        FPos += 2;
        return v;
    }
    std::uint32_t U32() {
        const std::uint32_t hi = U16();
        return hi << 16 | U16();
    }
    void Skip(std::size_t n) {
        Need(n);
        FPos += n;
    }
    std::string_view Bytes(std::size_t n) {
        Need(n);
        const auto* p = reinterpret_cast<const char*>(FData.data() + FPos);
        FPos += n;
        return {p, n};
    }

    // A name in presentation form: labels joined by '.', a '.' or '\' inside a label
    // escaped with '\'. Pointers must each point before the previous jump's target,
    // so a name can neither loop nor grow beyond the packet.
    std::string Name() {
        std::string name;
        std::size_t wire = 1; // the final zero
        std::size_t pos = FPos;
        std::size_t limit = FPos; // a pointer must lead below this
        bool jumped = false;
        for (;;) {
            if (pos >= FData.size())
                throw TMdnsError("mDNS name truncated");
            const std::uint8_t len = FData[pos];
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= FData.size())
                    throw TMdnsError("mDNS name pointer truncated");
                const std::size_t target =
                    static_cast<std::size_t>(len & 0x3F) << 8 | FData[pos + 1];
                if (target >= limit)
                    throw TMdnsError("mDNS name pointer does not point backwards");
                if (!jumped)
                    FPos = pos + 2;
                jumped = true;
                limit = target;
                pos = target;
                continue;
            }
            if (len & 0xC0)
                throw TMdnsError("mDNS label type unknown");
            if (len == 0) {
                if (!jumped)
                    FPos = pos + 1;
                return name;
            }
            if (pos + 1 + len > FData.size())
                throw TMdnsError("mDNS label truncated");
            wire += 1u + len;
            if (wire > kMaxName)
                throw TMdnsError("mDNS name too long");
            if (!name.empty())
                name += '.';
            for (std::size_t i = 0; i < len; ++i) {
                const char c = static_cast<char>(FData[pos + 1 + i]);
                if (c == '.' || c == '\\')
                    name += '\\';
                name += c;
            }
            pos += 1u + len;
        }
    }

  private:
    std::span<const std::uint8_t> FData;
    std::size_t FPos = 0;
};

std::vector<std::string> SplitLabels(std::string_view name) {
    std::vector<std::string> labels(1);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size())
            labels.back() += name[++i];
        else if (name[i] == '.')
            labels.emplace_back();
        else
            labels.back() += name[i];
    }
    return labels;
}

// "<instance>.<service>" -> the instance, unescaped; nothing when the name is not
// one of the service's instances.
std::optional<std::string> InstanceOf(std::string_view full, std::string_view service) {
    if (full.size() <= service.size() + 1)
        return std::nullopt;
    const std::string_view tail = full.substr(full.size() - service.size());
    const std::string_view head = full.substr(0, full.size() - service.size() - 1);
    if (!SameName(tail, service) || full[head.size()] != '.')
        return std::nullopt;
    // The dot before the service must not be an escaped one.
    std::size_t backslashes = 0;
    for (std::size_t i = head.size(); i > 0 && head[i - 1] == '\\'; --i)
        ++backslashes;
    if (backslashes % 2 == 1)
        return std::nullopt;
    const std::vector<std::string> labels = SplitLabels(head);
    if (labels.size() != 1 || labels[0].empty())
        return std::nullopt;
    return labels[0];
}

void PutName(std::vector<std::uint8_t>& out, std::string_view name) {
    for (const std::string& label : SplitLabels(name)) {
        if (label.empty() || label.size() > 63)
            throw TMdnsError("mDNS label empty or too long");
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

} // namespace

bool SameName(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

TMessage Parse(std::span<const std::uint8_t> packet) {
    TReader r(packet);
    r.Need(kHeaderSize);
    r.U16(); // id: 0 in mDNS, not checked
    const std::uint16_t flags = r.U16();
    const std::uint16_t questions = r.U16();
    const std::uint32_t records =
        static_cast<std::uint32_t>(r.U16()) + static_cast<std::uint32_t>(r.U16()) + r.U16();
    TMessage message;
    message.response = (flags & 0x8000) != 0;
    for (std::uint16_t i = 0; i < questions; ++i) {
        r.Name();
        r.Skip(4);
    }
    for (std::uint32_t i = 0; i < records; ++i) {
        TRecord record;
        record.name = r.Name();
        record.type = r.U16();
        const std::uint16_t cls = r.U16() & 0x7FFF; // the top bit is mDNS's cache flush
        record.ttl = r.U32();
        const std::uint16_t length = r.U16();
        r.Need(length);
        const std::size_t end = r.Pos() + length;
        if (cls != kClassIn) {
            r.Skip(length);
            continue;
        }
        switch (record.type) {
        case kTypePtr:
            record.target = r.Name();
            break;
        case kTypeSrv:
            r.Skip(4); // priority, weight
            record.port = r.U16();
            record.target = r.Name();
            break;
        case kTypeA:
            if (length != 4)
                throw TMdnsError("mDNS A record not 4 bytes");
            record.ipv4 = r.U32();
            break;
        case kTypeTxt:
            while (r.Pos() < end) {
                const std::uint8_t n = r.U8();
                if (r.Pos() + n > end)
                    throw TMdnsError("mDNS TXT string runs past its record");
                record.txt.emplace_back(r.Bytes(n));
            }
            break;
        default:
            r.Skip(length);
            continue;
        }
        if (r.Pos() != end)
            throw TMdnsError("mDNS record data does not match its length");
        message.records.push_back(std::move(record));
    }
    return message;
}

std::vector<std::uint8_t> BuildQuery(std::span<const TQuestion> questions) {
    std::vector<std::uint8_t> out(kHeaderSize, 0);
    out[4] = static_cast<std::uint8_t>(questions.size() >> 8);
    out[5] = static_cast<std::uint8_t>(questions.size());
    for (const TQuestion& q : questions) {
        PutName(out, q.name);
        Put16(out, q.type);
        Put16(out, kClassIn);
    }
    return out;
}

std::string Address(std::uint32_t ipv4, std::uint16_t port) {
    return std::to_string(ipv4 >> 24) + '.' + std::to_string(ipv4 >> 16 & 0xFF) + '.' +
           std::to_string(ipv4 >> 8 & 0xFF) + '.' + std::to_string(ipv4 & 0xFF) + ':' +
           std::to_string(port);
}

void TBrowser::Add(const TMessage& message) {
    if (!message.response)
        return;
    auto kindOf = [](std::string_view full) -> std::optional<std::pair<TServiceKind, std::string>> {
        if (auto i = InstanceOf(full, kPairingService))
            return std::pair{TServiceKind::Pairing, *i};
        if (auto i = InstanceOf(full, kConnectService))
            return std::pair{TServiceKind::Connect, *i};
        return std::nullopt;
    };
    auto instanceFor = [&](const std::string& full) -> TInstance* {
        const auto kind = kindOf(full);
        if (!kind)
            return nullptr;
        auto [it, added] = FInstances.try_emplace(Lower(full));
        if (added) {
            it->second.kind = kind->first;
            it->second.instance = kind->second;
        }
        return &it->second;
    };
    // Pointers first, so SRV and TXT sent before their PTR in one packet still count.
    for (const TRecord& rec : message.records) {
        if (rec.type != kTypePtr)
            continue;
        if (!SameName(rec.name, kPairingService) && !SameName(rec.name, kConnectService))
            continue;
        if (!kindOf(rec.target) || !InstanceOf(rec.target, rec.name))
            continue;
        if (rec.ttl == 0)
            FInstances.erase(Lower(rec.target));
        else
            instanceFor(rec.target);
    }
    for (const TRecord& rec : message.records) {
        switch (rec.type) {
        case kTypeSrv:
            if (rec.ttl == 0)
                FInstances.erase(Lower(rec.name));
            else if (TInstance* inst = instanceFor(rec.name); inst && rec.port != 0)
                inst->srv = std::pair{rec.target, rec.port};
            break;
        case kTypeTxt:
            if (TInstance* inst = rec.ttl ? instanceFor(rec.name) : nullptr) {
                inst->txt.clear();
                for (const std::string& s : rec.txt) {
                    const std::size_t eq = s.find('=');
                    if (eq != std::string::npos && eq > 0)
                        inst->txt[Lower(s.substr(0, eq))] = s.substr(eq + 1);
                }
            }
            break;
        case kTypeA:
            if (rec.ttl == 0)
                FHosts.erase(Lower(rec.name));
            else
                FHosts[Lower(rec.name)] = rec.ipv4;
            break;
        default:
            break;
        }
    }
}

std::vector<TService> TBrowser::Services() const {
    std::vector<TService> out;
    for (const auto& [key, inst] : FInstances) {
        if (!inst.srv)
            continue;
        const auto host = FHosts.find(Lower(inst.srv->first));
        if (host == FHosts.end())
            continue;
        out.push_back(
            {inst.kind, inst.instance, inst.srv->first, host->second, inst.srv->second, inst.txt});
    }
    return out;
}

std::vector<TQuestion> TBrowser::Questions() const {
    std::vector<TQuestion> out{{std::string(kPairingService), kTypePtr},
                               {std::string(kConnectService), kTypePtr}};
    for (const auto& [key, inst] : FInstances) {
        const std::string_view service =
            inst.kind == TServiceKind::Pairing ? kPairingService : kConnectService;
        std::string full;
        for (char c : inst.instance) {
            if (c == '.' || c == '\\')
                full += '\\';
            full += c;
        }
        full += '.';
        full += service;
        if (!inst.srv) {
            out.push_back({full, kTypeSrv});
            out.push_back({full, kTypeTxt});
        } else if (!FHosts.contains(Lower(inst.srv->first))) {
            out.push_back({inst.srv->first, kTypeA});
        }
    }
    // A query stays within one ordinary datagram.
    if (out.size() > 24)
        out.resize(24);
    return out;
}

void TBrowser::Clear() {
    FInstances.clear();
    FHosts.clear();
}

std::vector<TService> Browse(IChannel& channel, TBrowser& browser,
                             std::chrono::milliseconds duration, const TEnough& enough) {
    using TClock = std::chrono::steady_clock;
    const auto deadline = TClock::now() + duration;
    auto nextQuery = TClock::now();
    std::vector<std::uint8_t> packet;
    for (;;) {
        const auto now = TClock::now();
        if (now >= deadline)
            break;
        if (now >= nextQuery) {
            const std::vector<TQuestion> questions = browser.Questions();
            try {
                channel.Send(BuildQuery(questions));
            } catch (const TMdnsError&) {
                // a name we cannot put in a query (a label over 63 bytes): not asked
            }
            nextQuery = now + std::chrono::milliseconds(500);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(deadline, nextQuery) - TClock::now());
        if (!channel.Receive(packet, std::max(wait, std::chrono::milliseconds(0))))
            continue;
        try {
            browser.Add(Parse(packet));
        } catch (const TMdnsError&) {
            continue; // a packet that is not DNS, or lies about itself
        }
        if (enough && enough(browser.Services()))
            break;
    }
    return browser.Services();
}

} // namespace adb::mdns
