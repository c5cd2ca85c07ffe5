// Response header lines and the process-wide cookie store that stands in for
// the system's: cookies set by responses are kept per host and sent back with
// later requests to that host.
#include "Net/HttpRequest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <curl/curl.h>

namespace Net {
namespace {

struct CookieStore {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> byHost;
};

CookieStore& cookieStore()
{
    static CookieStore* store = new CookieStore;  // lives until the process ends
    return *store;
}

std::string hostOf(const std::string& url)
{
    std::string host;
    CURLU* u = curl_url();
    if (!u)
        return host;
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
        host = h;
        curl_free(h);
    }
    curl_url_cleanup(u);
    return host;
}

std::string cookieName(const std::string& cookie)
{
    const size_t eq = cookie.find('=');
    const size_t semi = cookie.find(';');
    return trimBlanks(cookie.substr(0, std::min(eq, semi)));
}

int parseInt(const std::string& text)
{
    return std::atoi(trimBlanks(text).c_str());
}

int16_t fullYear(int year)
{
    // two-digit years of the old cookie format
    if (year >= 0 && year < 70)
        year += 2000;
    else if (year >= 70 && year < 100)
        year += 1900;
    return int16_t(year);
}

} // namespace

void parseResponseHeaders(const std::vector<std::string>& lines, std::vector<std::pair<std::string, std::string>>& out)
{
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        out.emplace_back(line.substr(0, colon), colon + 2 <= line.size() ? line.substr(colon + 2) : std::string());
    }
}

std::string trimBlanks(const std::string& text)
{
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t'))
        ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t'))
        --b;
    return text.substr(a, b - a);
}

int monthIndex(const std::string& text)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    for (int i = 0; i < 12; ++i) {
        if (text == kMonths[i])
            return i;
        // the three-letter form every standard cookie date uses
        if (text.size() == 3 && std::strncmp(text.c_str(), kMonths[i], 3) == 0)
            return i;
    }
    return -1;
}

CookieDeadline cookieDeadline(const std::string& cookie, bool& hasDate)
{
    CookieDeadline d;
    size_t at = cookie.find("Expires=");
    if (at == std::string::npos)
        at = cookie.find("expires=");
    hasDate = at != std::string::npos;
    if (!hasDate)
        return d;
    std::string text = cookie.substr(at + 8);
    const size_t semi = text.find(';');
    if (semi != std::string::npos)
        text = text.substr(0, semi);
    const size_t comma = text.find(',');
    if (comma != std::string::npos)
        text = text.substr(comma + 1);
    text = trimBlanks(text);
    const size_t gmt = text.find(" GMT");
    if (gmt != std::string::npos)
        text = text.substr(0, gmt);

    std::string date, time;
    const size_t dash1 = text.find('-');
    if (dash1 != std::string::npos && dash1 < text.find(' ')) {
        // day-Month-year hh:mm:ss
        const size_t blank = text.find(' ');
        date = text.substr(0, blank);
        time = blank == std::string::npos ? std::string() : text.substr(blank + 1);
        const size_t dash2 = date.find('-', dash1 + 1);
        d.day = int16_t(parseInt(date.substr(0, dash1)));
        d.month = int16_t(monthIndex(date.substr(dash1 + 1, dash2 == std::string::npos ? std::string::npos : dash2 - dash1 - 1)));
        if (dash2 != std::string::npos)
            d.year = fullYear(parseInt(date.substr(dash2 + 1)));
    } else {
        // day Mon year hh:mm:ss (the standard form)
        char month[16] = {};
        int day = -1, year = -1;
        unsigned hh = 0, mm = 0, ss = 0;
        const int n = std::sscanf(text.c_str(), "%d %15s %d %u:%u:%u", &day, month, &year, &hh, &mm, &ss);
        if (n >= 3) {
            d.day = int16_t(day);
            d.month = int16_t(monthIndex(month));
            d.year = fullYear(year);
        }
        if (n == 6) {
            d.hour = int16_t(hh);
            d.minute = int16_t(mm);
            d.second = int16_t(ss);
        }
        return d;
    }
    unsigned short h, m, s;
    if (std::sscanf(time.c_str(), "%hu:%hu:%hu", &h, &m, &s) == 3) {
        d.hour = int16_t(h);
        d.minute = int16_t(m);
        d.second = int16_t(s);
    }
    return d;
}

bool CookieDeadline::isPastAt(const std::tm& now) const
{
    const int mine[6] = {year, month, day, hour, minute, second};
    const int current[6] = {now.tm_year + 1900, now.tm_mon, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec};
    for (int i = 0; i < 6; ++i)
        if (mine[i] != current[i])
            return mine[i] < current[i];
    return false;
}

bool CookieDeadline::isPast() const
{
    // Cookie dates are in GMT, so compare with the UTC clock.
    const std::time_t t = std::time(nullptr);
    std::tm now;
    gmtime_r(&t, &now);
    return isPastAt(now);
}

void storeCookies(const std::string& url, const std::string& rawHeaders)
{
    const std::string host = hostOf(url);
    if (host.empty())
        return;
    static const char kTag[] = "Set-Cookie:";
    size_t at = 0;
    while ((at = rawHeaders.find(kTag, at)) != std::string::npos) {
        const size_t start = at + 12;
        const size_t end = rawHeaders.find("\r\n", at);
        at += sizeof(kTag) - 1;
        if (start > rawHeaders.size())
            break;
        const std::string cookie =
            rawHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool hasDate = false;
        const CookieDeadline deadline = cookieDeadline(cookie, hasDate);
        const bool expired = hasDate && deadline.isPast();
        CookieStore& store = cookieStore();
        std::lock_guard<std::mutex> lock(store.mutex);
        std::vector<std::string>& list = store.byHost[host];
        const std::string name = cookieName(cookie);
        for (auto it = list.begin(); it != list.end();)
            it = cookieName(*it) == name ? list.erase(it) : it + 1;
        if (!expired)
            list.push_back(cookie);
    }
}

std::vector<std::string> storedCookies(const std::string& url)
{
    CookieStore& store = cookieStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto it = store.byHost.find(hostOf(url));
    return it == store.byHost.end() ? std::vector<std::string>() : it->second;
}

void clearCookies()
{
    CookieStore& store = cookieStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.byHost.clear();
}

} // namespace Net
