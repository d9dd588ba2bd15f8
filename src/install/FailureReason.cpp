#include "install/FailureReason.h"
#include "adb/Stream.h"
#include "base/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace install {
namespace {

constexpr std::string_view kDeleteAdvice = "请在手机上手动卸载旧版后再安装。";
constexpr std::string_view kSignatureReason = "安装包签名与手机上的版本不同";
constexpr std::string_view kSignatureAdvice =
    "先卸载手机上的原版程序再安装（卸载会删除该应用在手机上的数据）。";

// The codes seen most (numbers from Android's PackageManager). A row without a
// name stands for a failure that phones print as a bare number only.
constexpr TFailureRow kFailureRows[] = {
    {"INSTALL_FAILED_USER_RESTRICTED", -111, "手机禁止了USB安装",
     "在手机的开发者选项中打开“USB安装”（小米、红米等手机），手机弹出安装确认时点“继续安装”。",
     TRemedy::None},
    {"INSTALL_FAILED_VERIFICATION_FAILURE", -22, "手机的应用验证拒绝了安装",
     "在开发者选项中关闭“通过USB验证应用”；小米手机请打开“USB安装”。", TRemedy::None},
    {"INSTALL_FAILED_ABORTED", -115, "手机上的安装确认被拒绝或没有回应",
     "重新安装，并在手机弹出确认时点“安装”或“允许”。", TRemedy::None},
    {"INSTALL_FAILED_UPDATE_INCOMPATIBLE", -7, kSignatureReason, kSignatureAdvice,
     TRemedy::UninstallThenInstall},
    {"INSTALL_FAILED_INCONSISTENT_CERTIFICATES", 0, kSignatureReason, kSignatureAdvice,
     TRemedy::UninstallThenInstall},
    {"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", -104, kSignatureReason, kSignatureAdvice,
     TRemedy::UninstallThenInstall},
    {"INSTALL_FAILED_VERSION_DOWNGRADE", -25, "手机上已装有更新的版本",
     "先卸载手机上的新版再安装这个旧版（卸载会删除该应用在手机上的数据）。",
     TRemedy::UninstallThenInstall},
    {"INSTALL_FAILED_ALREADY_EXISTS", -1, "手机上已装有此应用", "先在手机上卸载它再安装。",
     TRemedy::None},
    {"INSTALL_FAILED_OLDER_SDK", -12, "手机的安卓版本太低",
     "此应用需要更高版本的安卓系统，这部手机装不了。", TRemedy::None},
    {"INSTALL_FAILED_DEPRECATED_SDK_VERSION", -29, "手机拒绝安装为旧版安卓制作的应用",
     "Android 14 及以上的手机默认不装这类应用，可以为此应用跳过手机的这项保护。",
     TRemedy::RetryBypassLowTargetSdk},
    {"INSTALL_FAILED_TEST_ONLY", -15, "这是测试版安装包", "可以按测试包的方式重新安装。",
     TRemedy::RetryTestOnly},
    {"INSTALL_FAILED_NO_MATCHING_ABIS", -113, "此安装包不支持本手机的处理器",
     "请下载适合这部手机处理器（如 arm64）的版本。", TRemedy::None},
    {"INSTALL_FAILED_INSUFFICIENT_STORAGE", -4, "手机存储空间不足", "请清理手机存储空间后重试。",
     TRemedy::None},
    {"INSTALL_FAILED_MISSING_SPLIT", -28, "这是分包应用，缺少其余分包",
     "需要把这个应用的全部分包一起安装。", TRemedy::None},
    {"INSTALL_FAILED_INVALID_APK", -2, "安装包不完整或分包有误", "请重新下载完整的安装包。",
     TRemedy::None},
    {"INSTALL_PARSE_FAILED_NO_CERTIFICATES", -103, "安装包未签名或已损坏",
     "请重新下载安装包；未签名的安装包不能安装。", TRemedy::None},
    {"", -124, "安装包打包不规范", "这个安装包被重新打包过，新版安卓拒绝安装它；请从正规渠道下载。",
     TRemedy::None},
    {"INSTALL_FAILED_DUPLICATE_PERMISSION", -112, "与手机上已安装的应用冲突",
     "先卸载与它冲突的应用再安装。", TRemedy::None},
    {"INSTALL_FAILED_CONFLICTING_PROVIDER", -13, "与手机上已安装的应用冲突",
     "先卸载与它冲突的应用再安装。", TRemedy::None},
    {"INSTALL_FAILED_MISSING_SHARED_LIBRARY", -9, "手机缺少该应用需要的系统组件",
     "这个应用不能装在这部手机上。", TRemedy::None},
    // The uninstall before an install, when the phone refuses it.
    {"DELETE_FAILED_INTERNAL_ERROR", 0, "手机上的旧版卸载失败", kDeleteAdvice, TRemedy::None},
    {"INSTALL_FAILED_INVALID_URI", -3, "手机读不到安装包文件",
     "请把安装包改成英文文件名、放到英文路径下后重试。", TRemedy::None},
};

// Printed before adb restarts its server; what the restarted server says is the answer.
constexpr std::string_view kVersionMismatch = "doesn't match this client";

// adb's own errors: the phone never saw the package.
struct TAdbErrorRow {
    std::string_view marker; // text of adb's error line
    std::string_view reason;
    std::string_view advice;
};
constexpr TAdbErrorRow kAdbErrors[] = {
    {"no devices/emulators found", "没有找到手机",
     "请确认手机已用数据线连接电脑，并已打开USB调试。"},
    {"more than one device/emulator", "连接了不止一部手机", "请重新点“安装”并选择要安装的手机。"},
    {"device unauthorized", "手机还没有允许USB调试",
     "在手机上点“允许USB调试”（可勾选“始终允许”）；没有弹窗时在开发者选项中“撤销USB调试授权”后重新"
     "插线。"},
    {"device offline", "手机连接异常", "请重新插拔数据线或换一个USB口，必要时重启手机。"},
    {"device still authorizing", "手机正在连接", "请稍等片刻再点“安装”。"},
    {"device still connecting", "手机正在连接", "请稍等片刻再点“安装”。"},
    {"' not found", "手机已断开连接", "请重新连接手机后再点“安装”。"}, // device 'SERIAL' not found
    // The built-in host's word for a phone whose USB transfers failed (pulled out, or a
    // pipe that stalled): replugging is the remedy for both.
    {" went away", "手机已断开连接", "请重新连接手机后再点“安装”。"},
    // The built-in host's word for a package that gave fewer bytes than its size.
    {adb::kSourceEndedText, "安装包在读取时变短了",
     "请确认安装包在安装时没有被改动或移走，然后重试。"},
    {"cannot connect to daemon", "adb 服务无法启动", "请关闭电脑上其他手机助手类程序后重试。"},
    {kVersionMismatch, "电脑上另有程序在使用不同版本的 adb",
     "请关闭电脑上其他手机助手类程序后重试。"},
};

// What kept a bridge's call from the phone, as the marker of adb's own error
// line for it (a phone not ready by its state).
struct TReachRow {
    TReach reach;
    std::string_view state;
    std::string_view marker;
};
constexpr TReachRow kReachRows[] = {
    {TReach::NoPhone, {}, "no devices/emulators found"},
    {TReach::SeveralPhones, {}, "more than one device/emulator"},
    {TReach::PhoneGone, {}, "' not found"},
    {TReach::NotReady, "unauthorized", "device unauthorized"},
    {TReach::NotReady, "offline", "device offline"},
    {TReach::NotReady, "authorizing", "device still authorizing"},
    {TReach::NotReady, "connecting", "device still connecting"},
};

// The row of adb's error lines that says what kept a bridge's call from the
// phone; null when none does (the reason is then unknown).
const TAdbErrorRow* RowOfReach(TReach reach, std::string_view state) {
    for (const TReachRow& r : kReachRows) {
        if (r.reach != reach || (reach == TReach::NotReady && r.state != state))
            continue;
        for (const TAdbErrorRow& row : kAdbErrors)
            if (row.marker == r.marker)
                return &row;
    }
    return nullptr;
}

constexpr std::string_view kUnknownReason = "原因不明";
constexpr std::string_view kSeeAnswerAdvice = "请看下面 adb 的回答。";

constexpr std::string_view kFailurePrefix = kInstallFailureText;
constexpr std::size_t kMaxCodeBytes = 80;
constexpr std::size_t kMaxAnswerBytes = 8000;

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// Text from the tool made fit for one line of the window: control characters
// become blanks and a long text is cut at a whole UTF-8 character.
std::string OneLine(std::string_view text, std::size_t maxBytes) {
    std::string out;
    for (char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += "…";
    }
    return out;
}

std::string_view LineAround(std::string_view text, std::size_t pos) {
    const std::size_t lf = text.rfind('\n', pos);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    return base::Trim(text.substr(start, text.find('\n', pos) - start));
}

struct TBracket {
    std::string code, message;
};

// "Failure [CODE]", "Failure [CODE: message]" or "Failure [-124: message]". The
// bracket closes at the last ']' of the line, as a message may hold one; a
// line cut before it keeps the rest of the line.
std::optional<TBracket> FindBracket(std::string_view line) {
    for (std::size_t at = line.find("Failure"); at != std::string_view::npos;
         at = line.find("Failure", at + 1)) {
        std::size_t open = at + 7;
        while (open < line.size() && (line[open] == ' ' || line[open] == '\t'))
            ++open;
        if (open == at + 7 || open >= line.size() || line[open] != '[')
            continue;
        std::string_view inside = line.substr(open + 1);
        const std::size_t close = inside.rfind(']');
        if (close != std::string_view::npos)
            inside = inside.substr(0, close);
        const std::size_t colon = inside.find(':');
        TBracket bracket;
        bracket.code = std::string(base::Trim(inside.substr(0, colon)));
        if (colon != std::string_view::npos)
            bracket.message = std::string(base::Trim(inside.substr(colon + 1)));
        if (!bracket.code.empty())
            return bracket;
    }
    return std::nullopt;
}

std::optional<int> AsNumber(std::string_view code) {
    int value = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    if (ec != std::errc() || end != code.data() + code.size())
        return std::nullopt;
    return value;
}

const TFailureRow* FindRow(std::string_view code) {
    const std::optional<int> number = AsNumber(code);
    for (const TFailureRow& row : kFailureRows)
        if (number ? (row.number != 0 && row.number == *number) : row.code == code)
            return &row;
    return nullptr;
}

bool IsSignatureRow(const TFailureRow* row) {
    return row != nullptr && row->reason == kSignatureReason;
}

bool IsPackageName(std::string_view name) {
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name)
        if (!(c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The other app named by a clash ("… already owned by B", "… is already used by B").
std::string ClashingApp(std::string_view message) {
    for (std::string_view marker : {"owned by ", "used by "}) {
        const std::size_t at = message.rfind(marker);
        if (at == std::string_view::npos)
            continue;
        std::string_view name = message.substr(at + marker.size());
        name = name.substr(0, name.find_first_of(" ;,"));
        while (!name.empty() && name.back() == '.')
            name.remove_suffix(1);
        if (IsPackageName(name))
            return std::string(name);
    }
    return {};
}

// "Requires newer sdk version #31 (current version is #30)" -> 31 and 30.
std::optional<int> NumberAfter(std::string_view message, std::string_view marker) {
    const std::size_t at = message.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = message.substr(at + marker.size());
    std::size_t n = 0;
    while (n < digits.size() && n < 4 && digits[n] >= '0' && digits[n] <= '9')
        ++n;
    return n == 0 ? std::nullopt : AsNumber(digits.substr(0, n));
}

// A Java exception class at the start of a trace line ("java.lang.SecurityException: …").
std::string ExceptionClass(std::string_view line) {
    line = base::Trim(line);
    if (line.starts_with("Exception occurred while executing"))
        return {};
    std::size_t end = 0;
    while (end < line.size() && (IsPackageName(line.substr(end, 1)) || line[end] == '$'))
        ++end;
    const std::string_view name = line.substr(0, end);
    if (name.find('.') == std::string_view::npos ||
        !(name.ends_with("Exception") || name.ends_with("Error")))
        return {};
    return std::string(name);
}

std::string Details(const TInstallOutcome& outcome, std::string_view answer) {
    std::string text = "原因：" + outcome.reason;
    if (!outcome.code.empty() && outcome.reason.find(outcome.code) == std::string::npos)
        text += "（" + outcome.code + "）";
    if (!outcome.advice.empty())
        text += "\r\n" + outcome.advice;
    text += "\r\n\r\nadb 的回答：\r\n";
    answer = base::Trim(answer);
    if (answer.empty()) {
        text += "（没有输出）";
    } else if (answer.size() > kMaxAnswerBytes) {
        std::size_t cut = kMaxAnswerBytes;
        while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80)
            --cut;
        text += answer.substr(0, cut);
        text += "\r\n……";
    } else {
        text += answer;
    }
    return text;
}

} // namespace

std::span<const TFailureRow> FailureTable() {
    return kFailureRows;
}

std::string WithoutNuls(std::string_view output) {
    std::string text;
    text.reserve(output.size());
    for (char c : output)
        if (c != '\0')
            text += c;
    return text;
}

TInstallOutcome JudgeInstallAnswer(std::string_view rawOutput, std::optional<int> phoneApi,
                                   const TAndroidName& androidName) {
    const auto name = [&](int level) {
        return androidName ? androidName(level) : "API " + std::to_string(level);
    };
    const std::string output = WithoutNuls(rawOutput);
    TInstallOutcome outcome;
    outcome.verdict = JudgeInstallOutput(output);
    if (outcome.verdict == TInstallVerdict::Success) {
        outcome.statusText = kInstallSuccessText;
        return outcome;
    }

    // Which line decides: a signature conflict anywhere is named as such (the
    // last one printed); else the last Failure bracket, as adb prints the answer
    // of its final attempt last; else adb's own error, the last one printed;
    // else the class of a Java exception; else the reason is unknown.
    const std::vector<std::string_view> lines = Lines(output);
    std::optional<TBracket> decisive;
    bool signatureHeld = false;
    for (std::string_view line : lines) {
        std::optional<TBracket> bracket = FindBracket(line);
        if (!bracket)
            continue;
        const bool signature = IsSignatureRow(FindRow(bracket->code));
        if (signatureHeld && !signature)
            continue;
        signatureHeld = signature;
        decisive = std::move(bracket);
    }
    if (signatureHeld)
        outcome.verdict = TInstallVerdict::SignatureConflict; // also for a bare -7 or -104
    if (!decisive && outcome.verdict == TInstallVerdict::SignatureConflict)
        decisive = TBracket{output.find("INSTALL_FAILED_UPDATE_INCOMPATIBLE") != std::string::npos
                                ? "INSTALL_FAILED_UPDATE_INCOMPATIBLE"
                                : "INSTALL_FAILED_INCONSISTENT_CERTIFICATES",
                            ""};

    if (decisive) {
        outcome.code = OneLine(decisive->code, kMaxCodeBytes);
        outcome.message = OneLine(decisive->message, 400);
        if (const TFailureRow* row = FindRow(decisive->code)) {
            outcome.reason = row->reason;
            outcome.advice = row->advice;
            outcome.remedy = row->remedy;
            if (row->remedy == TRemedy::RetryBypassLowTargetSdk && !(phoneApi && *phoneApi >= 34))
                outcome.remedy = TRemedy::None;
            if (row->code == "INSTALL_FAILED_OLDER_SDK") {
                const auto needed = NumberAfter(decisive->message, "version #");
                const auto current = NumberAfter(decisive->message, "current version is #");
                if (needed && current)
                    outcome.advice = "此应用需要 " + name(*needed) + " 及以上，这部手机是 " +
                                     name(*current) + "。";
            }
            if (row->code == "INSTALL_FAILED_DUPLICATE_PERMISSION" ||
                row->code == "INSTALL_FAILED_CONFLICTING_PROVIDER") {
                const std::string other = ClashingApp(decisive->message);
                if (!other.empty()) {
                    outcome.reason = "与手机上的应用 " + other + " 冲突";
                    outcome.advice = "先卸载手机上的 " + other + " 再安装。";
                }
            }
        } else if (outcome.code.starts_with("DELETE_FAILED_")) {
            outcome.reason = "手机上的旧版卸载失败";
            outcome.advice = kDeleteAdvice;
        } else {
            outcome.reason = outcome.code; // a code the program does not know: the code itself
        }
    } else {
        std::size_t lastAt = std::string::npos;
        const TAdbErrorRow* found = nullptr;
        for (const TAdbErrorRow& row : kAdbErrors) {
            const std::size_t at = output.rfind(row.marker);
            if (at == std::string::npos)
                continue;
            const bool mismatch = row.marker == kVersionMismatch;
            if (found == nullptr || (!mismatch && at > lastAt)) {
                found = &row;
                lastAt = at;
            }
        }
        if (found != nullptr) {
            outcome.code = OneLine(LineAround(output, lastAt), kMaxCodeBytes);
            outcome.reason = found->reason;
            outcome.advice = found->advice;
        } else {
            for (std::string_view line : lines) {
                const std::string exception = ExceptionClass(line);
                if (!exception.empty()) {
                    outcome.code = OneLine(exception, kMaxCodeBytes);
                    outcome.reason = "手机报错 " + outcome.code;
                    break;
                }
            }
            if (outcome.reason.empty()) {
                outcome.reason =
                    base::Trim(output).empty() ? "adb 没有任何回答" : std::string(kUnknownReason);
                outcome.advice = kSeeAnswerAdvice;
            }
        }
    }

    if (outcome.verdict == TInstallVerdict::SignatureConflict) {
        // Named by the program's own words for it, whatever line carried the code.
        outcome.reason = kSignatureReason;
        outcome.advice = kSignatureAdvice;
        outcome.remedy = TRemedy::UninstallThenInstall;
    }
    outcome.statusText = outcome.verdict == TInstallVerdict::SignatureConflict
                             ? std::string(kSignatureConflictText)
                             : std::string(kFailurePrefix) + outcome.reason;
    outcome.detailsText = Details(outcome, output);
    return outcome;
}

TInstallOutcome JudgeBridgeAnswer(const TBridgeAnswer& answer, std::optional<int> phoneApi,
                                  const TAndroidName& androidName) {
    if (answer.Answered())
        return JudgeInstallAnswer(answer.text, phoneApi, androidName);
    TInstallOutcome outcome;
    if (const TAdbErrorRow* row = RowOfReach(answer.reach, base::Trim(answer.text))) {
        outcome.reason = row->reason;
        outcome.advice = row->advice;
    } else {
        outcome.reason = kUnknownReason;
        outcome.advice = kSeeAnswerAdvice;
    }
    outcome.statusText = std::string(kFailurePrefix) + outcome.reason;
    outcome.detailsText = Details(outcome, WithoutNuls(answer.text));
    return outcome;
}

std::string BridgeFailureText(const TBridgeAnswer& answer) {
    if (answer.Answered())
        return answer.text;
    const TInstallOutcome outcome = JudgeBridgeAnswer(answer, std::nullopt);
    return answer.text.empty() ? outcome.reason : outcome.reason + "：" + answer.text;
}

std::string_view RemedyLinkText(TRemedy remedy) {
    switch (remedy) {
    case TRemedy::RetryTestOnly:
        return "按测试包重新安装";
    case TRemedy::RetryBypassLowTargetSdk:
        return "强制安装";
    case TRemedy::UninstallThenInstall:
        return "卸载旧版后安装";
    case TRemedy::None:
        break;
    }
    return {};
}

std::string RemedyQuestion(TRemedy remedy, std::string_view packageName) {
    switch (remedy) {
    case TRemedy::RetryBypassLowTargetSdk:
        return "这部手机默认不安装为旧版安卓制作的应用，这是手机的一项安全保护。\r\n"
               "将只为这个应用跳过这项保护，强制安装。\r\n\r\n确定要强制安装吗？";
    case TRemedy::UninstallThenInstall:
        return "将先卸载手机上的 " + std::string(packageName) +
               "，再安装这个安装包。\r\n"
               "卸载会删除该应用在手机上的全部数据（如聊天记录、游戏存档、设置），无法恢复。\r\n\r"
               "\n"
               "确定要卸载旧版后安装吗？";
    case TRemedy::RetryTestOnly:
    case TRemedy::None:
        break;
    }
    return {};
}

} // namespace install
