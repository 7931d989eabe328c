/*
 * Turns keyframe text into the parameter bytes of any one frame. Read loads a regular file whole
 * and hands it to Parse, which checks each line, appends to keys_ in rising order of time and then
 * builds keysOf_, the list of keys behind each byte. At needs only these and constant_: it
 * searches a byte's list and interpolates in integers. It indexes without checks, relying on Parse
 * for keys of byteCount bytes and strictly rising times, and on SetConstantBytes being given
 * exactly byteCount bytes.
 */
#include "host/kestil/clips/keyframes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/kestil/common/echo.h"
#include "host/kestil/plugins/paramnames.h"
#include "host/kestil/common/toolerror.h"

// Works on digits, not floating point, so a decimal such as 0.1 stays exact. "1.5s" loses its s
// and splits into "1" and "5": 1 × 1000000000 + 5 × 100000000 = 1500000000. On false,
// `nanoseconds` is left as it was.
bool ParseSeconds(const std::string &given, int64_t &nanoseconds)
{
    std::string text = given;
    if (!text.empty() && text.back() == 's')
        text.pop_back();
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto digitsOnly = [](const std::string &s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    // ".5" passes, "1." and a bare "s" do not; a sign or a second dot fails the digit test. Nine
    // digits before the dot keep the result below 10^18, which int64_t holds, and std::stoll
    // cannot throw.
    if ((whole.empty() && fraction.empty()) || !digitsOnly(whole) || !digitsOnly(fraction) || fraction.size() > 9 ||
        (dot != std::string::npos && fraction.empty()) || whole.size() > 9)
        return false;
    int64_t ns = whole.empty() ? 0 : std::stoll(whole) * 1000000000;
    int64_t scale = 100000000;
    for (char c : fraction) {
        ns += (c - '0') * scale;
        scale /= 10;
    }
    nanoseconds = ns;
    return true;
}

KeyframeTrack KeyframeTrack::Parse(const std::string &text, const std::string &name, size_t byteCount,
                                   const EffectTable *effect)
{
    KeyframeTrack track;
    track.constant_.assign(byteCount, 0);
    // Defaults are used only when the table's byte count is the plug-in's; otherwise the table is
    // dropped, the constant bytes stay 0 and named values are refused further down.
    if (effect && static_cast<size_t>(effect->bytesUsed) == byteCount)
        track.constant_.assign(effect->effectDefaults.begin(), effect->effectDefaults.begin() + effect->bytesUsed);
    else
        effect = nullptr;
    std::istringstream lines(text);
    std::string line;
    int number = 0, previousLine = 0;
    std::string previousTime;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "//") == 0)
            continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        const size_t gap = line.find_first_of(" \t", first);
        if (gap == std::string::npos)
            throw ToolError(where + "'" + EchoText(line.substr(first)) + "' is not TIME b0,b1,...");
        const std::string time = line.substr(first, gap - first);
        std::string list = line.substr(gap);
        // With nothing but blanks after the time, the search gives npos and erase empties the
        // list; the empty value is then refused as no byte value.
        list.erase(0, list.find_first_not_of(" \t"));
        while (!list.empty() && (list.back() == ' ' || list.back() == '\t'))
            list.pop_back();

        Key key;
        bool byFrame = false;
        if (time[0] == '#') {
            const std::string digits = time.substr(1);
            // Twelve digits at most, so std::stoll cannot overflow and throw something other than
            // a ToolError.
            if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
                throw ToolError(where + "'" + EchoText(time) + "' is not a frame number (#0, #25, ...)");
            key.at = std::stoll(digits);
            byFrame = true;
        } else if (!ParseSeconds(time, key.at)) {
            throw ToolError(where + "'" + EchoText(time) + "' is not a time (1.5s, 1.5 or a frame number #25)");
        }
        if (!track.keys_.empty() && byFrame != track.byFrame_)
            throw ToolError(where + "mixes frame numbers and times; one file uses one kind");
        // Equal times are refused too ("1.50" after "1.5"): At divides by the distance between two
        // keys and searches them as a sorted list.
        if (!track.keys_.empty() && key.at <= track.keys_.back().at)
            throw ToolError(where + "time " + time + " is not after line " + std::to_string(previousLine) + "'s " +
                            previousTime + "; keyframes go in order of time");

        // NAME=VALUE,... gives the bytes named; b0,b1,... every byte.
        const bool named = list.find('=') != std::string::npos;
        size_t start = 0;
        while (!named) {
            const size_t comma = list.find(',', start);
            std::string value = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            // The length and digit tests come first, so std::stoi sees one to three digits and
            // cannot throw. A doubled or trailing comma leaves an empty value and ends here.
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) > 255)
                throw ToolError(where + "'" + EchoText(value) + "' is not a byte value from 0 to 255");
            key.bytes.push_back(static_cast<unsigned char>(std::stoi(value)));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (named) {
            if (!effect)
                throw ToolError(where + "names bytes, but the plug-in is none of the Kestil plug-ins, so its bytes "
                                        "have no names here; give them by position (TIME b0,b1,...)");
            key.bytes = ParseNamedParams(name + ":" + std::to_string(number), *effect, list, &key.given);
        } else {
            key.given.assign(byteCount, true);
        }
        // At reads bytes[k] for every k below byteCount, so a list too short or too long must not
        // get into keys_.
        if (key.bytes.size() != byteCount)
            throw ToolError(where + std::to_string(key.bytes.size()) + " parameter bytes given, the plug-in takes " +
                            std::to_string(byteCount));
        track.byFrame_ = byFrame;
        track.keys_.push_back(std::move(key));
        previousLine = number;
        previousTime = time;
    }
    if (track.keys_.empty())
        throw ToolError(name + ": no keyframes (lines of TIME b0,b1,... or TIME NAME=VALUE,...)");
    // If keys 0 and 2 give byte 1 and key 1 does not, keysOf_[1] is {0, 2}: byte 1 runs straight
    // from key 0 to key 2. The indices rise, and so do their times.
    track.keysOf_.resize(byteCount);
    for (size_t i = 0; i < track.keys_.size(); ++i)
        for (size_t k = 0; k < byteCount; ++k)
            if (track.keys_[i].given[k])
                track.keysOf_[k].push_back(i);
    return track;
}

KeyframeTrack KeyframeTrack::Read(const std::string &path, size_t byteCount, const EffectTable *effect)
{
    // Opened without waiting (a FIFO with no writer), then checked for what it is: only a regular
    // file has an end to read to, and its size is known before it is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ToolError(path + ": cannot read the keyframes (" + std::strerror(errno) + ")");
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the file read. If fstat
    // fails, `st` is still zeroed and the message is the one for no regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        close(fd);
        throw ToolError(path + (folder ? ": is a folder, not a keyframe file"
                                       : ": is not a regular file; kestil reads keyframes from a file"));
    }
    if (st.st_size > kMaxKeyframeFileBytes) {
        close(fd);
        throw ToolError(path + ": holds " + std::to_string(st.st_size) + " bytes, more than the " +
                        std::to_string(kMaxKeyframeFileBytes >> 20) + " MiB a keyframe file may have");
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the size seen by fstat
    // is reached; bytes appended since then are left out.
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close, which may change it.
            const int error = n < 0 ? errno : 0;
            close(fd);
            if (error)
                throw ToolError(path + ": cannot read the keyframes (" + std::strerror(error) + ")");
            break;  // shorter now than it was a moment ago
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Cuts off the zero bytes of a file that came out shorter, which would otherwise be parsed as
    // text.
    text.resize(got);
    return Parse(text, path, byteCount, effect);
}

std::vector<unsigned char> KeyframeTrack::At(int64_t frame, int64_t timeNum, int64_t timeDen) const
{
    // The position as a fraction p / q in the keyframes' unit.
    using Wide = __int128;
    // 128 bits, because timeNum × 1000000000 can exceed 64. Times are compared as p against at × q
    // instead of being divided, so nothing is rounded; this needs q above 0.
    const Wide p = byFrame_ ? Wide(frame) : Wide(timeNum) * 1000000000;
    const Wide q = byFrame_ ? 1 : timeDen;
    std::vector<unsigned char> out = constant_;
    for (size_t k = 0; k < out.size(); ++k) {
        // Byte k goes through the keys that give it.
        const std::vector<size_t> &keys = keysOf_[k];
        if (keys.empty())
            continue;
        const Key &first = keys_[keys.front()], &last = keys_[keys.back()];
        // With both ends handled here, the search below runs only strictly between two keys, so
        // `after` is neither the beginning nor the end of the list. A byte with a single key
        // always finishes here.
        if (p <= Wide(first.at) * q) {
            out[k] = first.bytes[k];
            continue;
        }
        if (p >= Wide(last.at) * q) {
            out[k] = last.bytes[k];
            continue;
        }
        // The first key after the position, and the one before it.
        const auto after = std::upper_bound(keys.begin(), keys.end(), p,
                                            [&](Wide position, size_t i) { return position < Wide(keys_[i].at) * q; });
        const Key &a = keys_[*(after - 1)], &b = keys_[*after];
        // a + (b - a) × (p/q − ta) / (tb − ta), rounded half up: floor(x + 1/2) = floor((2n + d) / 2d).
        const Wide den = Wide(b.at - a.at) * q;
        const Wide offset = p - Wide(a.at) * q;
        const Wide num = Wide(int(b.bytes[k]) - int(a.bytes[k])) * offset;
        const Wide top = 2 * num + den, bottom = 2 * den;
        Wide step = top / bottom;
        // Division truncates towards zero, so a negative quotient with a remainder goes one lower
        // to be a floor. From 20 down to 10 at 3/10 of the way: -2.5 truncates to -2, becomes -3
        // and gives 17.
        if (top % bottom != 0 && top < 0)
            --step;
        out[k] = static_cast<unsigned char>(a.bytes[k] + step);
    }
    return out;
}
