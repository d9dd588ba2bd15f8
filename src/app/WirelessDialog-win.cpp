/*
 * Runs the modal "无线连接" window and decides each step of wireless pairing and connecting from what
 * it hears on the network. ShowWirelessDialog builds the window and keeps a TState on its stack,
 * which the window procedure reaches through DWLP_USER. A 250 ms timer drives Poll, which sends
 * mDNS queries, reads answers, refreshes the list of phones offering pairing by code, and takes at
 * most one action per tick. Pairing and connecting go through adb.exe when it sits under
 * exeFolder, otherwise through context.link on a worker thread while messages keep flowing. The
 * busy flag holds off polling, the pair button and closing while such a step runs.
 */
#include "app/WirelessDialog.h"

#include "adb/AdbKeyStore.h"
#include "adb/Mdns.h"
#include "adb/MdnsSocket.h"
#include "adb/Pairing.h"
#include "adb/PairingQr.h"
#include "adb/SecureRandom.h"
#include "adb/wireless/Tls.h"
#include "app/Wireless.h"
#include "app/WirelessLink.h"
#include "base/DisplayText.h"
#include "base/win/Gdi.h"
#include "base/win/Win.h"
#include "image/QrCode.h"
#include "install/AdbToolWireless.h"
#include "runner/PumpingWait.h"
#include "ui/Application.h"
#include "ui/DialogTemplate.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace app {
namespace {

using namespace app::wireless;
namespace mdns = adb::mdns;

// A timer tick comes every 250 ms, but a query goes out at most every 2000 ms. The "nothing found"
// text appears once, 8000 ms after opening, and only if no service of any kind was ever seen.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 250;
constexpr ULONGLONG kQueryEveryMs = 2000;
constexpr ULONGLONG kNothingFoundAfterMs = 8000;

// These values are passed as the class argument of each template item in ShowWirelessDialog.
constexpr uint16_t kButton = ui::kButtonAtom, kEdit = ui::kEditAtom, kStatic = ui::kStaticAtom,
                   kListBox = ui::kListBoxAtom;

// There is one TState per window, living in ShowWirelessDialog's frame. It is handed to the window
// as lParam at WM_INITDIALOG, so messages that arrive before then see a null state.
struct TState {
    const TWirelessContext* context;
    adb::TQrPairing qr;
    std::unique_ptr<mdns::TSockets> sockets;
    mdns::TBrowser browser;
    std::vector<mdns::TService> pairingServices; // as listed
    // A GUID is inserted before a reconnect is attempted, so a failed attempt is not retried while
    // the window stays open.
    std::set<std::string> handled;               // QR instances and GUIDs already acted on
    std::string pendingGuid;                     // paired, its connect port not seen yet
    // These are GetTickCount64 milliseconds. With lastQuery at 0, the first poll normally sends a
    // query right away.
    ULONGLONG opened = 0, lastQuery = 0;
    // anythingFound never goes back to false, and toldNothing makes the "nothing found" message a
    // one-time event.
    bool anythingFound = false, toldNothing = false, busy = false;
    HBITMAP qrBitmap = nullptr;
};

void SetStatus(HWND dialog, const std::string& text) {
    SetDlgItemTextW(dialog, kWirelessStatusId, win::Wide(text).c_str());
}

// GetDlgItemTextW cuts text longer than 255 characters and always ends it with a terminator.
std::string ItemText(HWND dialog, int id) {
    wchar_t buffer[256] = {};
    GetDlgItemTextW(dialog, id, buffer, static_cast<int>(std::size(buffer)));
    return win::Narrow(buffer);
}

// When adb.exe exists it is always preferred over context.link; exeFolder ends in a backslash, so
// the path is plain concatenation.
bool HaveAdbExe(const TWirelessContext& c) {
    return GetFileAttributesW(win::Wide(c.exeFolder + "adb\\adb.exe").c_str()) !=
           INVALID_FILE_ATTRIBUTES;
}

// The image is RGBA and the DIB wants BGRA with opaque alpha, so a pixel of 255,0,0,x becomes the
// bytes 0,0,255,255. A 32-bit DIB has no row padding, so one flat index covers both. A failed DIB
// gives nullptr, and the QR control then stays empty.
HBITMAP QrBitmap(const image::TImage& image) {
    uint8_t* out = nullptr;
    HBITMAP bitmap =
        win::MakeTopDownDib(static_cast<LONG>(image.width), static_cast<LONG>(image.height), &out);
    if (!bitmap)
        return nullptr;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = 255;
    }
    return bitmap;
}

// The returned pointer points into found and is valid only while that vector lives.
const mdns::TService* ConnectServiceOf(const std::vector<mdns::TService>& found,
                                       const std::string& guid) {
    for (const mdns::TService& s : found)
        if (s.kind == mdns::TServiceKind::Connect && s.instance == guid)
            return &s;
    return nullptr;
}

// A step of the built-in route (a socket and TLS that block) on a worker, the
// window answering meanwhile; what it threw, said for the user, or "".
std::string OnWorker(HWND dialog, TState& state, const std::function<void()>& work,
                     const std::function<std::string(const std::exception&)>& say) {
    // The pair button is disabled and busy is set before work starts, so neither a press nor Poll
    // can start a second step while TWorkerWait pumps messages.
    state.busy = true;
    EnableWindow(GetDlgItem(dialog, kWirelessPairId), FALSE);
    std::string error;
    try {
        runner::TWorkerWait wait([] { ui::Application().ProcessMessages(); });
        wait.Run(
            work, [] {}, [] {});
    } catch (const std::exception& e) {
        // say turns the exception into the user's text; an empty result means the work finished
        // without throwing.
        error = say(e);
    }
    state.busy = false;
    // The window can be destroyed while messages were pumped, so its button is touched only if it
    // still exists.
    if (IsWindow(dialog))
        EnableWindow(GetDlgItem(dialog, kWirelessPairId), TRUE);
    return error;
}

// The adb key (kept where Google's adb keeps it) could not be read or made.
std::string KeyFailure(const std::exception& e) {
    return "无法读取或创建这台电脑的 adb 密钥（用户文件夹下的 .android\\adbkey）：" +
           base::DisplayText(e.what());
}

std::string PairingFailure(const std::exception& e) {
    // Checks run in order: a key-file problem first, then each pairing failure kind, then
    // timeouts, and finally the raw message inside parentheses.
    if (dynamic_cast<const adb::TKeyFileError*>(&e))
        return KeyFailure(e);
    if (const auto* pairing = dynamic_cast<const adb::pairing::TPairingError*>(&e))
        return std::string(PairingFailureText(pairing->Failure()));
    if (dynamic_cast<const adb::TTimeoutError*>(&e))
        return "手机没有及时回应配对：请在手机上重新打开“使用配对码配对设备”后再试";
    return "配对失败（" + base::DisplayText(e.what()) + "）";
}

std::string ConnectFailure(const std::exception& e) {
    // These are the same checks as PairingFailure, but a phone that no longer trusts this computer
    // gets kNotTrustedText.
    if (dynamic_cast<const adb::TKeyFileError*>(&e))
        return KeyFailure(e);
    if (dynamic_cast<const adb::wireless::TNotTrustedError*>(&e))
        return std::string(kNotTrustedText);
    if (dynamic_cast<const adb::TTimeoutError*>(&e))
        return "已配对，但手机没有及时回应连接：请确认手机仍打开着“无线调试”后再试";
    return "已配对，但连接手机失败（" + base::DisplayText(e.what()) + "）";
}

// Connects to a paired phone where it now listens and remembers where that was.
void ConnectPaired(HWND dialog, TState& state, const TPairedPhone& known,
                   const mdns::TService& service) {
    // A copy is made so the address and model can be updated without changing the caller's entry.
    TPairedPhone phone = known;
    // Copied: the worker below must not read the caller's list while the window's
    // messages (which refresh that list) flow.
    const auto ipv4 = service.ipv4;
    const uint16_t port = service.port;
    phone.address = mdns::Address(ipv4, port);
    // The TXT name= value is taken as the model; on the built-in route the banner's model replaces
    // it if it is not empty.
    if (const auto name = service.txt.find("name"); name != service.txt.end())
        phone.model = name->second;
    const TWirelessContext& c = *state.context;
    // On the adb.exe route, a failed connect leaves only adb's judged message, and the phone is
    // not remembered.
    if (HaveAdbExe(c)) {
        const install::TWirelessAnswer answer = install::JudgeAdbConnect(
            c.runAdb(install::AdbConnectCommand(c.exeFolder, phone.address)));
        if (!answer.ok) {
            SetStatus(dialog, answer.message);
            return;
        }
    } else if (c.link) {
        SetStatus(dialog, "正在连接手机，请稍候……");
        adb::TBanner banner;
        const std::string error = OnWorker(
            dialog, state, [&] { banner = c.link->Connect(phone.guid, ipv4, port); },
            ConnectFailure);
        // If the user closed the window during the worker step, nothing is remembered or shown.
        if (!IsWindow(dialog))
            return;
        if (!error.empty()) {
            SetStatus(dialog, error);
            return;
        }
        if (!banner.model.empty())
            phone.model = banner.model;
    } else {
        // With neither adb.exe nor a link there is no way to connect, so nothing happens.
        return;
    }
    // The phone is remembered only after a connect succeeds, so the stored address is the one that
    // worked.
    if (state.context->config)
        RememberPhone(*state.context->config, phone);
    // The status names the GUID when no model is known from TXT or the banner.
    SetStatus(dialog, "已连接" + base::DisplayText(phone.model.empty() ? phone.guid : phone.model) +
                          "（" + phone.address + "），现在可以关闭本窗口，点“安装”时选择这部手机");
}

// Pairs through adb.exe: its answer in the program's words.
install::TWirelessAnswer PairThroughAdbExe(HWND dialog, TState& state, const TAddress& at,
                                           const std::string& code) {
    const TWirelessContext& c = *state.context;
    // busy and the disabled button are set the same way as in OnWorker, so Poll and the close
    // button hold off should messages be processed during runAdb.
    state.busy = true;
    EnableWindow(GetDlgItem(dialog, kWirelessPairId), FALSE);
    const std::string address = mdns::Address(at.ipv4, at.port);
    const install::TWirelessAnswer answer =
        install::JudgeAdbPair(c.runAdb(install::AdbPairCommand(c.exeFolder, address, code)));
    state.busy = false;
    if (IsWindow(dialog))
        EnableWindow(GetDlgItem(dialog, kWirelessPairId), TRUE);
    return answer;
}

void Pair(HWND dialog, TState& state, const TAddress& at, const std::string& code) {
    const TWirelessContext& c = *state.context;
    // With no route to pair through, the request is dropped without a message.
    if (!HaveAdbExe(c) && !c.link)
        return;
    SetStatus(dialog, "正在配对，请稍候……");
    install::TWirelessAnswer answer;
    if (HaveAdbExe(c)) {
        answer = PairThroughAdbExe(dialog, state, at, code);
    } else {
        answer.message = OnWorker(
            dialog, state, [&] { answer.guid = c.link->Pair(at.ipv4, at.port, code); },
            PairingFailure);
        answer.ok = answer.message.empty();
    }
    if (!IsWindow(dialog))
        return;
    if (!answer.ok) {
        SetStatus(dialog, answer.message);
        return;
    }
    // Marking the GUID as handled keeps Poll's reconnect loop from connecting this phone a second
    // time.
    state.handled.insert(answer.guid);
    const TPairedPhone phone{answer.guid, "", ""};
    // The services are a copy: the pointer below must not outlive it.
    const std::vector<mdns::TService> found = state.browser.Services();
    // If the phone's connect service was already seen, the phone is connected at once; otherwise
    // pendingGuid lets Poll finish the job once the service appears.
    if (const mdns::TService* s = ConnectServiceOf(found, answer.guid)) {
        ConnectPaired(dialog, state, phone, *s);
        return;
    }
    // Remembered now, connected as soon as its connect port shows on the network.
    if (c.config)
        RememberPhone(*c.config, phone);
    state.pendingGuid = answer.guid;
    SetStatus(dialog, "已配对，正在网络上寻找这部手机的连接端口……");
}

void RefreshList(HWND dialog, TState& state, const std::vector<mdns::TService>& found) {
    // Our own QR instance is left out: that phone is paired automatically and must not be offered
    // for a code.
    std::vector<mdns::TService> pairing;
    for (const mdns::TService& s : found)
        if (s.kind == mdns::TServiceKind::Pairing && s.instance != state.qr.name)
            pairing.push_back(s);
    auto key = [](const std::vector<mdns::TService>& v) {
        std::string k;
        for (const auto& s : v)
            k += s.instance + mdns::Address(s.ipv4, s.port) + "\n";
        return k;
    };
    if (key(pairing) == key(state.pairingServices))
        return;
    state.pairingServices = pairing;
    const HWND list = GetDlgItem(dialog, kWirelessPhonesId);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    // The list box is not sorted, so row i stays pairingServices[i], which WM_COMMAND relies on.
    for (const mdns::TService& s : pairing)
        SendMessageW(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(
                         win::Wide(s.instance + "    " + mdns::Address(s.ipv4, s.port)).c_str()));
}

void Poll(HWND dialog, TState& state) {
    // Without sockets (their creation failed) the window never browses, though the manual fields
    // still work.
    if (!state.sockets || state.busy)
        return;
    const ULONGLONG now = GetTickCount64();
    if (now - state.lastQuery >= kQueryEveryMs) {
        state.lastQuery = now;
        try {
            // Send errors are ignored; the next query goes out 2000 ms later.
            state.sockets->Send(mdns::BuildQuery(state.browser.Questions()));
        } catch (const mdns::TMdnsError&) {
        }
    }
    std::vector<uint8_t> packet;
    // Up to 64 packets are read per tick without waiting, so a busy network cannot stall the
    // window; a malformed packet is dropped alone.
    for (int i = 0; i < 64 && state.sockets->Receive(packet, std::chrono::milliseconds(0)); ++i) {
        try {
            state.browser.Add(mdns::Parse(packet));
        } catch (const mdns::TMdnsError&) {
        }
    }
    const std::vector<mdns::TService> found = state.browser.Services();
    state.anythingFound = state.anythingFound || !found.empty();
    RefreshList(dialog, state, found);

    // The phone that scanned our code opens a pairing service under the code's name.
    for (const mdns::TService& s : found)
        if (s.kind == mdns::TServiceKind::Pairing && s.instance == state.qr.name &&
            !state.handled.contains(s.instance)) {
            // The instance is marked before pairing so that the next tick, still seeing the same
            // service, does not pair again.
            state.handled.insert(s.instance);
            Pair(dialog, state, {s.ipv4, s.port}, state.qr.password);
            // Each action ends the tick because it can pump messages and change the state; the
            // next tick reads the services afresh.
            return;
        }
    if (!state.pendingGuid.empty())
        if (const mdns::TService* s = ConnectServiceOf(found, state.pendingGuid)) {
            const TPairedPhone phone{state.pendingGuid, "", ""};
            state.pendingGuid.clear();
            ConnectPaired(dialog, state, phone, *s);
            return;
        }
    // Phones paired before: connected again wherever they now listen.
    if (state.context->config && (HaveAdbExe(*state.context) || state.context->link))
        for (const TReconnect& r :
             PhonesToReconnect(LoadPairedPhones(*state.context->config), found))
            if (!state.handled.contains(r.phone.guid)) {
                state.handled.insert(r.phone.guid);
                // The service is looked up again because ConnectPaired needs the service itself,
                // not just the address in the TReconnect.
                if (const mdns::TService* s = ConnectServiceOf(found, r.phone.guid))
                    ConnectPaired(dialog, state, r.phone, *s);
                return;
            }
    // The check uses the tick count taken at the start of Poll.
    if (!state.anythingFound && !state.toldNothing && now - state.opened >= kNothingFoundAfterMs) {
        state.toldNothing = true;
        SetStatus(dialog, NothingFoundText(state.sockets->Interfaces()));
    }
}

void PressPair(HWND dialog, TState& state) {
    const auto address = ParseAddressAndPort(ItemText(dialog, kWirelessAddressId));
    // The address is checked before the code, and focus moves to the field at fault.
    if (const auto* message = std::get_if<std::string>(&address)) {
        SetStatus(dialog, *message);
        SetFocus(GetDlgItem(dialog, kWirelessAddressId));
        return;
    }
    const auto code = CheckPairingCode(ItemText(dialog, kWirelessCodeId));
    // Both alternatives are std::string, so the index tells them apart: 1 is the message and 0 the
    // digits.
    if (code.index() == 1) {
        SetStatus(dialog, std::get<1>(code));
        SetFocus(GetDlgItem(dialog, kWirelessCodeId));
        return;
    }
    Pair(dialog, state, std::get<TAddress>(address), std::get<0>(code));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state is null until WM_INITDIALOG has stored it, so every later branch checks it.
    auto* state = reinterpret_cast<TState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<TState*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        // The QR is drawn at 4 pixels per module from the pairing text, and the static control
        // shows the bitmap.
        state->qrBitmap = QrBitmap(image::DrawQr(image::EncodeQr(state->qr.Text()), 4));
        SendDlgItemMessageW(dialog, kWirelessQrId, STM_SETIMAGE, IMAGE_BITMAP,
                            reinterpret_cast<LPARAM>(state->qrBitmap));
        state->opened = GetTickCount64();
        try {
            state->sockets = std::make_unique<mdns::TSockets>();
        } catch (const std::exception&) {
            state->sockets.reset();
        }
        SetTimer(dialog, kPollTimer, kPollMs, nullptr);
        SetFocus(GetDlgItem(dialog, kWirelessAddressId));
        // FALSE is returned because focus was set to the address field here.
        return FALSE;
    }
    case WM_TIMER:
        if (state && wParam == kPollTimer)
            Poll(dialog, *state);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        // Enter sends IDOK, which acts like the default "配对" button.
        if (id == kWirelessPairId || id == IDOK) {
            if (state && !state->busy)
                PressPair(dialog, *state);
            return TRUE;
        }
        if (id == kWirelessPhonesId && HIWORD(wParam) == LBN_SELCHANGE && state) {
            const LRESULT at = SendDlgItemMessageW(dialog, id, LB_GETCURSEL, 0, 0);
            // A negative LB_ERR or a stale index is ignored.
            if (at >= 0 && static_cast<std::size_t>(at) < state->pairingServices.size()) {
                const mdns::TService& s = state->pairingServices[static_cast<std::size_t>(at)];
                SetDlgItemTextW(dialog, kWirelessAddressId,
                                win::Wide(mdns::Address(s.ipv4, s.port)).c_str());
                // With the address filled in, only the code remains to be typed.
                SetFocus(GetDlgItem(dialog, kWirelessCodeId));
            }
            return TRUE;
        }
        if (id == IDCANCEL) {
            if (state && state->busy)
                return TRUE; // adb.exe is still pairing; its answer comes here
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    case WM_DESTROY:
        KillTimer(dialog, kPollTimer);
        if (state) {
            state->sockets.reset(); // listening only while the window is open
            // A static control does not free a bitmap it was given, so it is deleted here.
            if (state->qrBitmap)
                DeleteObject(state->qrBitmap);
            state->qrBitmap = nullptr;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void ShowWirelessDialog(HWND owner, const TWirelessContext& context) {
    // The state outlives the window because DialogBoxIndirectParamW returns only after the window
    // is destroyed.
    TState state;
    state.context = &context;
    // The QR pairing's name and password come from secure random bytes, and Poll matches the name
    // against the pairing services it finds.
    state.qr = adb::NewQrPairing(adb::SecureRandom);

    // Sizes are in dialog units.
    constexpr short W = 330, H = 250;
    ui::TDialogTemplate t(W, H, "无线连接");
    t.Item(SS_LEFT, 7, 7, 120, 10, -1, kStatic, "使用二维码配对设备");
    t.Item(SS_BITMAP | SS_CENTERIMAGE, 7, 19, 120, 120, kWirelessQrId, kStatic, "");
    t.Item(SS_LEFT, 7, 142, 125, 28, -1, kStatic,
           "在手机“开发者选项 → 无线调试”中点“使用二维码配对设备”，扫描上面的二维码");
    t.Item(SS_LEFT, 140, 7, 183, 10, -1, kStatic, "使用配对码配对设备：选择手机，填写配对码");
    t.Item(LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 140, 19, 183,
           60, kWirelessPhonesId, kListBox, "");
    t.Item(SS_LEFT, 140, 86, 60, 10, -1, kStatic, "IP地址和端口");
    t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 205, 84, 118, 13, kWirelessAddressId, kEdit,
           "");
    t.Item(SS_LEFT, 140, 104, 60, 10, -1, kStatic, "配对码");
    t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 205, 102, 60, 13, kWirelessCodeId, kEdit, "");
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 273, 101, 50, 15, kWirelessPairId, kButton, "配对");
    t.Item(SS_LEFT, 140, 124, 183, 90, kWirelessStatusId, kStatic,
           "手机和电脑需连在同一个无线网络上，手机需打开“无线调试”（安卓 11 及以上）。");
    // The close button sits 7 units in from the right and bottom edges: 330-57+50 is 323 and
    // 250-21+14 is 243.
    t.Item(BS_PUSHBUTTON | WS_TABSTOP, W - 57, H - 21, 50, 14, IDCANCEL, kButton, "关闭");
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner, DialogProc,
                            reinterpret_cast<LPARAM>(&state));
}

} // namespace app
