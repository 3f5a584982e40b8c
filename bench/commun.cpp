/*
 * Builds the benchmark images on demand and reads the memory use of the process. The grey image
 * derives from the default tissue image and the tissue mask from the grey one, so asking for the
 * mask first builds the whole chain. Each image is kept until the program ends and handed out by
 * reference, so callers share the same pixels and must not alter them. For memory, debut() comes
 * before the measured work and pic_mo() after it.
 */
#include "commun.h"

#include <fstream>
#include <map>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "synthese.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#elif !defined(__linux__)
#include <sys/resource.h>
#endif

namespace dalvexor::bench {

const cv::Mat& image_tissu(int largeur, int hauteur) {
    static std::map<std::pair<int, int>, cv::Mat> images;
    // operator[] inserts an empty image for a new size, which the test below detects. References
    // to std::map elements stay valid when other sizes are added later.
    cv::Mat& img = images[{largeur, hauteur}];
    if (img.empty()) {
        synthese::OptionsTissu o;
        o.largeur = largeur;
        o.hauteur = hauteur;
        o.filaments = 160;
        o.graine = 2024;
        img = synthese::image_tissu(o);
    }
    return img;
}

const cv::Mat& gris() {
    static const cv::Mat g = [] {
        cv::Mat r;
        cv::cvtColor(image_tissu(), r, cv::COLOR_BGR2GRAY);
        return r;
    }();
    return g;
}

const cv::Mat& masque_tissu() {
    static const cv::Mat m = [] {
        cv::Mat r;
        // The comparison is strict: a grey level of 8 gives 0, and 9 gives 255.
        cv::threshold(gris(), r, 8, 255, cv::THRESH_BINARY);
        return r;
    }();
    return m;
}

const cv::Mat& masque_filaments() {
    static const cv::Mat m = synthese::masque_filaments(4000, 3000, 400, 11);
    return m;
}

namespace {

#if defined(__linux__)
// The key must include its colon, since words are split on whitespace. For "VmRSS: 2048 kB", the
// number after the key is 2048 and the result is 2.0. A key that is not found gives 0.
double lire_status_mo(const std::string& cle) {
    std::ifstream f("/proc/self/status");
    std::string mot;
    while (f >> mot) {
        if (mot == cle) {
            double ko = 0;
            f >> ko;
            return ko / 1024.0;
        }
    }
    return 0.0;
}
#endif

}  // namespace

void PicMemoire::debut() {
#if defined(__linux__)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes the write
        // before the level is read below.
        std::ofstream("/proc/self/clear_refs") << "5";  // remet VmHWM au niveau courant
    }
    avant_mo_ = lire_status_mo("VmRSS:");
#elif defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    avant_mo_ = pmc.WorkingSetSize / (1024.0 * 1024.0);
#else
    avant_mo_ = 0.0;
#endif
}

double PicMemoire::pic_mo() const {
#if defined(__linux__)
    return lire_status_mo("VmHWM:");
#elif defined(_WIN32)
    PROCESS_MEMORY_COUNTERS pmc{};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakWorkingSetSize / (1024.0 * 1024.0);
#else
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
#if defined(__APPLE__)
    // macOS gives ru_maxrss in bytes, the other systems handled here in kilobytes, hence the two
    // divisors.
    return r.ru_maxrss / (1024.0 * 1024.0);
#else
    return r.ru_maxrss / 1024.0;
#endif
#endif
}

}  // namespace dalvexor::bench
