#include "uncertainty.h"

#include "checks.h"
#include "errors.h"
#include "format.h"
#include "glue.h"
#include "parallel.h"
#include "products.h"

#include "frame/elementary.h"
#include "frame/square.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

namespace kr {

using format::g;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// The products with a spread (products.h), in the order of the
// inversion's outputs: total and aerosol backscatter, aerosol extinction,
// optical depth.
constexpr size_t kQuantities = sizeof kSpreadProducts / sizeof kSpreadProducts[0];
static_assert(kQuantities == 4, "an inversion gives four products a bin");
constexpr size_t kChunk = 256; // bins a thread sums at a time

} // namespace

double lognormal_shape(double median, double sigma)
{
    if (!(sigma > 0.0))
        return 0.0;
    const double r = sigma / median;
    const double u = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * r * r));
    return std::sqrt(kv::log(u));
}

double percentile_of_sorted(const std::vector<double> &v, double p)
{
    if (v.empty())
        return kNan;
    const double h = p * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(h);
    if (lo + 1 >= v.size())
        return v.back();
    return v[lo] + (h - static_cast<double>(lo)) * (v[lo + 1] - v[lo]);
}

std::vector<double> files_sigma(const std::vector<double> &per_bin)
{
    // The files' standard error, its variance averaged over 21 bins.
    const int64_t n = static_cast<int64_t>(per_bin.size());
    std::vector<double> sigma(per_bin.size(), kNan);
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        int count = 0;
        for (int64_t j = std::max<int64_t>(0, i - kFilesSigmaHalf);
             j <= std::min<int64_t>(n - 1, i + kFilesSigmaHalf); ++j)
            if (std::isfinite(per_bin[j])) {
                sum += per_bin[j] * per_bin[j];
                ++count;
            }
        if (count)
            sigma[i] = std::sqrt(sum / count);
    }
    return sigma;
}

std::vector<double> local_sigma(const std::vector<double> &x, uint32_t bg_first, uint32_t bg_bins)
{
    const size_t n = x.size();
    if (n < 3 || bg_bins < 2 || size_t{bg_first} + bg_bins > n)
        return {};
    // The squared second difference of each sample, the ends taking their
    // neighbour's.
    std::vector<double> d2(n);
    for (size_t j = 1; j + 1 < n; ++j)
        d2[j] = kv::square(x[j] - 0.5 * (x[j - 1] + x[j + 1]));
    d2[0] = d2[1];
    d2[n - 1] = d2[n - 2];
    double mean = 0.0, bg_d2 = 0.0;
    for (uint32_t j = bg_first; j < bg_first + bg_bins; ++j) {
        mean += x[j];
        bg_d2 += d2[j];
    }
    mean /= bg_bins;
    bg_d2 /= bg_bins;
    double ss = 0.0;
    for (uint32_t j = bg_first; j < bg_first + bg_bins; ++j)
        ss += kv::square(x[j] - mean);
    const double bg_sigma = std::sqrt(ss / (bg_bins - 1));
    if (!(bg_d2 > 0.0) || !(bg_sigma > 0.0) || !std::isfinite(bg_d2))
        return {};
    const int64_t m = static_cast<int64_t>(n);
    std::vector<double> sigma(n);
    for (int64_t i = 0; i < m; ++i) {
        const int64_t lo = std::max<int64_t>(0, i - kLocalSigmaHalf);
        const int64_t hi = std::min<int64_t>(m - 1, i + kLocalSigmaHalf);
        double sum = 0.0;
        for (int64_t j = lo; j <= hi; ++j)
            sum += d2[j];
        sigma[i] = bg_sigma * std::sqrt(sum / static_cast<double>(hi - lo + 1) / bg_d2);
    }
    return sigma;
}

NoiseModel make_noise_model(NoiseSource source, const Settings &s, const Retrieval &central,
                            size_t record_size, const std::vector<double> &per_bin)
{
    NoiseModel m;
    if (s.glued.on) {
        m.source = NoiseSource::glued;
        m.exposure_us = s.photon_exposure_us;
        m.poisson_from = std::min<size_t>(size_t{s.glued.last} + 1, record_size);
        m.sigma.assign(record_size, kNan);
        for (size_t i = 0; i < m.poisson_from; ++i)
            m.sigma[i] = i < central.noise.size()
                             ? central.noise[i]
                             : glued_noise(s.glued, s.photon_exposure_us, static_cast<uint32_t>(i),
                                           central.background);
        m.description = "glued: Gaussian below bin " + std::to_string(m.poisson_from) +
                        " (the scaled analog channel's sigma, " + g(s.glued.analog_sigma) +
                        " MHz a sample, weighted by the fade across the glue window), Poisson "
                        "on the counts from it on (rate x " +
                        g(s.photon_exposure_us) + " us, shots x bin time)";
        return m;
    }
    if (s.photon_exposure_us > 0.0) {
        m.source = NoiseSource::poisson;
        m.poisson_from = 0;
        m.exposure_us = s.photon_exposure_us;
        m.description = "Poisson on the raw counts (rate x " + g(s.photon_exposure_us) +
                        " us, shots x bin time)";
        return m;
    }
    m.source = source;
    if (source == NoiseSource::poisson)
        throw InputError("Poisson noise needs the photon-counting exposure (shots x bin time)");
    if (source == NoiseSource::background) {
        m.sigma.assign(record_size, central.background_sigma);
        m.description = "Gaussian, sigma " + g(central.background_sigma) +
                        " a sample from the background window";
        return m;
    }
    if (per_bin.size() != record_size)
        throw InputError("the noise model has " + std::to_string(per_bin.size()) +
                         " standard deviations for " + std::to_string(record_size) + " samples");
    if (source == NoiseSource::column) {
        m.sigma = per_bin;
        m.description = "Gaussian, sigma of each sample from the file's sigma column";
        return m;
    }
    if (source == NoiseSource::local) {
        m.sigma = per_bin;
        m.description = "Gaussian, sigma of each sample the background window's scaled by the "
                        "record's own scatter (its second differences over " +
                        std::to_string(2 * kLocalSigmaHalf + 1) + " bins)";
        return m;
    }
    m.sigma = files_sigma(per_bin);
    m.description = "Gaussian, sigma of each sample the standard error of the files combined "
                    "(its variance averaged over " +
                    std::to_string(2 * kFilesSigmaHalf + 1) + " bins)";
    return m;
}

InversionBins realisation_bins(const Retrieval &c)
{
    const int32_t n = static_cast<int32_t>(c.beta_mol.size());
    InversionBins b = c.inversion;
    b.half = c.reference.last - c.k_ref; // the window as the central retrieval clipped it
    b.top = std::min(n - 1, std::max(c.reference.last, c.k_ref));
    return b;
}

namespace {

// A slot of the batch: the realisation's record, its stream and settings.
struct Slot {
    std::vector<double> record;
    RandomStream stream{0};
    double ratio_ref = 0.0, lidar_ratio = 0.0;
};

// A realisation's inversion: its signal conditioned over bins 0 .. top (the
// background window read from its record) and inverted with the central
// retrieval's bins, the products into `out`.  The samples and the noise
// passed to the inversion serve only the reference window's
// signal-to-noise ratio, which nothing reads here: zeros.
struct Realisation {
    std::vector<double> signal, rcs, lrcs;
    InversionScratch inversion;

    Inverted run(const Retrieval &central, const InversionBins &b, const Settings &s,
                 const std::vector<double> &record, const std::vector<double> &zeros,
                 double ratio_ref, double lidar_ratio, const InversionOutputs &out)
    {
        const size_t n = static_cast<size_t>(b.top) + 1;
        signal.resize(n);
        rcs.resize(n);
        lrcs.resize(n);
        condition_signal(record.data(), static_cast<uint32_t>(n), s, signal.data(), rcs.data(),
                         lrcs.data(), central.overlap.empty() ? nullptr : central.overlap.data());
        return invert(central, b, zeros, rcs, lrcs, zeros, ratio_ref, lidar_ratio, inversion, out);
    }
};

// Noise of realisations into their slots' records (copies of the record),
// each drawing from its own stream: the bins 0 .. top, then the background
// window's bins above top, in ascending order.  Gaussian noise is drawn
// realisation by realisation.  Poisson noise goes across the realisations
// a tile of 8 bins (a cache line of each record) at a time, so that a bin's
// table is fetched once for all of them; every stream still draws in bin
// order, as one realisation alone would.  samplers: one per bin of the
// record for Poisson noise (set up once for the run), empty otherwise.
void draw_noise(const NoiseModel &m, const std::vector<double> &record,
                const std::vector<PoissonSampler> &samplers, int32_t top, uint32_t bg_first,
                uint32_t bg_bins, Slot *slots, size_t count)
{
    const size_t upto = static_cast<size_t>(top) + 1;
    const size_t bg_from = std::max<size_t>(bg_first, upto), bg_to = size_t{bg_first} + bg_bins;
    // The samples below m.poisson_from take Gaussian noise, those from it
    // on Poisson's: every Gaussian one lies below every Poisson one, so
    // that drawing the first, then the second, draws in bin order.
    const size_t split = m.poisson_from;
    if (split > 0) {
        const size_t g_upto = std::min(upto, split), g_bg_to = std::min(bg_to, split);
        for (size_t r = 0; r < count; ++r) {
            double *out = slots[r].record.data();
            RandomStream &rs = slots[r].stream;
            for (size_t i = 0; i < g_upto; ++i)
                out[i] = record[i] + m.sigma[i] * rs.normal();
            for (size_t i = bg_from; i < g_bg_to; ++i)
                out[i] = record[i] + m.sigma[i] * rs.normal();
        }
    }
    if (split >= bg_to)
        return;
    // The counts were checked against the generator's range before; a NaN
    // sample stays as the record has it.
    constexpr size_t kTile = 8;
    const double per_count = 1.0 / m.exposure_us;
    const auto bins = [&](size_t from, size_t to) {
        for (size_t t0 = from; t0 < to; t0 += kTile) {
            const size_t t1 = std::min(to, t0 + kTile);
            for (size_t r = 0; r < count; ++r) {
                double *out = slots[r].record.data();
                RandomStream &rs = slots[r].stream;
                for (size_t i = t0; i < t1; ++i)
                    if (std::max(record[i], 0.0) * m.exposure_us >= 0.0)
                        out[i] = static_cast<double>(samplers[i](rs)) * per_count;
            }
        }
    };
    bins(std::min(split, upto), upto);
    bins(std::max(split, bg_from), bg_to);
}

inline void prefetch_for_write(const void *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// The rank p (n - 1) of n values, rounded down.
size_t rank_below(size_t n, double p)
{
    return static_cast<size_t>(p * static_cast<double>(n - 1));
}

// percentile_of_sorted of v without sorting it: the two order statistics
// around rank p (n - 1) put in place.  v[from ..] must already hold every
// value of that rank and above (a lower percentile taken before).
double percentile_in_place(std::vector<double> &v, size_t from, double p)
{
    const size_t n = v.size();
    const double h = p * static_cast<double>(n - 1);
    const size_t lo = rank_below(n, p);
    std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(std::min(from, lo)),
                     v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    if (lo + 1 >= n)
        return v[lo];
    const double above =
        *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    return v[lo] + (h - static_cast<double>(lo)) * (above - v[lo]);
}

// The statistics of one quantity over the retrieved bins.
template <class Cell> struct Accumulator {
    std::vector<uint32_t> count;
    std::vector<double> shift, s1, s2;
    // exact: realisation k of bin b at (k / 32) 32 m + 32 b + k % 32, a batch's
    // values of a bin side by side
    std::vector<float> store;
    std::vector<double> lo, scale; // histogram: cell = (v - lo) x scale
    std::vector<Cell> cells;       // histogram: bin b at b x (C + 2): below, C cells, above
    std::vector<uint8_t> piloted;  // histogram: the pilot held 2 values or more
};

// The run with histogram cells of type Cell, wide enough to count every
// realisation: 16 bits halve the histograms' memory (and their traffic)
// below 65,536 realisations.
template <class Cell>
Uncertainty run_monte_carlo(const std::vector<double> &record, const Settings &s,
                            const Retrieval &central, const NoiseModel &noise, const McOptions &opt)
{
    const InversionBins bins = realisation_bins(central);
    const std::vector<double> zeros(static_cast<size_t>(bins.top) + 1, 0.0);
    const size_t N = s.mc;
    const size_t m = bins.count();
    const size_t n = central.beta_total.size();
    const unsigned jobs = std::max(1u, opt.jobs);

    Uncertainty u;
    u.realisations = s.mc;
    u.seed = s.seed;
    u.noise = noise.description;
    u.ratio_ref_sigma = s.ratio_ref_sigma;
    u.lidar_ratio_sigma = s.lidar_ratio_sigma;
    u.lognormal_shape = lognormal_shape(s.lidar_ratio, s.lidar_ratio_sigma);
    if (N < 2)
        throw InputError("--mc: expected 2 or more realisations");

    // Memory: the batch (doubles) and the sums a bin, then either every
    // realisation as float or the histograms.
    const size_t per_bin = kMcBatch * kQuantities * sizeof(double) +
                           kQuantities * (sizeof(uint32_t) + 3 * sizeof(double));
    const size_t budget_per_bin = opt.budget / std::max<size_t>(m, 1);
    const size_t padded = (N + kMcBatch - 1) / kMcBatch * kMcBatch; // whole batches
    u.exact_percentiles = per_bin + padded * kQuantities * sizeof(float) <= budget_per_bin;
    size_t C = 0;
    if (!u.exact_percentiles) {
        const size_t hist_per_bin = kQuantities * (2 * sizeof(double) + 1);
        const size_t room =
            budget_per_bin > per_bin + hist_per_bin
                ? (budget_per_bin - per_bin - hist_per_bin) / (kQuantities * sizeof(Cell))
                : 0;
        C = std::min<size_t>(kMaxHistogramCells, room >= 2 ? room - 2 : 0);
        if (C < static_cast<size_t>(kMinHistogramCells))
            throw InputError("--mc: the " + std::to_string(m) + " retrieved bins need more than " +
                             std::to_string(opt.budget >> 20) +
                             " MiB for the statistics of their realisations; retrieve fewer "
                             "bins (a lower --z-ref, a higher --z-low, --bins)");
        u.cells = static_cast<int32_t>(C);
    }

    Accumulator<Cell> acc[kQuantities];
    for (Accumulator<Cell> &a : acc) {
        a.count.assign(m, 0);
        a.shift.assign(m, 0.0);
        a.s1.assign(m, 0.0);
        a.s2.assign(m, 0.0);
        if (u.exact_percentiles) {
            a.store.assign(m * padded, std::numeric_limits<float>::quiet_NaN());
        } else {
            a.lo.assign(m, 0.0);
            a.scale.assign(m, 0.0);
            a.cells.assign(m * (C + 2), 0);
            a.piloted.assign(m, 0);
        }
    }
    std::vector<double> batch[kQuantities];
    for (std::vector<double> &b : batch)
        b.assign(kMcBatch * m, kNan);
    std::vector<double> aod(N, kNan);
    std::vector<uint8_t> ok(N, 0);

    for (size_t i = noise.poisson_from; i < record.size(); ++i)
        if (std::max(record[i], 0.0) * noise.exposure_us > kPoissonMaxMean)
            throw InputError("the photon-counting record holds " +
                             g(record[i] * noise.exposure_us) + " counts in bin " +
                             std::to_string(i) + ", beyond the Poisson generator's " +
                             g(kPoissonMaxMean));
    const double s_shape = u.lognormal_shape;
    // Each bin's Poisson sampler, set up once for every realisation (NaN
    // counts stay as they are: their sampler is never used).
    std::vector<PoissonSampler> samplers;
    if (noise.poisson_from < record.size()) {
        samplers.reserve(record.size());
        for (size_t i = 0; i < record.size(); ++i) {
            const double counts =
                i < noise.poisson_from ? 0.0 : std::max(record[i], 0.0) * noise.exposure_us;
            samplers.emplace_back(counts >= 0.0 ? counts : 0.0);
        }
    }
    FreeList<Realisation> pool; // the realisations' scratch, one a thread at a time
    std::vector<Slot> slots(std::min(kMcBatch, N));
    for (Slot &slot : slots)
        slot.record = record;
    // The noise is drawn by groups of a batch's realisations, a group a
    // thread: as few groups as threads, each touching a bin's table once.
    const size_t group = (slots.size() + jobs - 1) / jobs;
    const size_t chunks = (m + kChunk - 1) / kChunk;
    for (size_t k0 = 0; k0 < N; k0 += kMcBatch) {
        const size_t nb = std::min(kMcBatch, N - k0);
        // Each realisation's ratios, then its noise, then its retrieval,
        // into its slot.
        for (size_t r = 0; r < nb; ++r) {
            Slot &slot = slots[r];
            slot.stream = RandomStream(s.seed, k0 + r);
            RandomStream &rs = slot.stream;
            double ratio = s.ratio_ref + s.ratio_ref_sigma * rs.normal();
            while (!(ratio > 0.0))
                ratio = s.ratio_ref + s.ratio_ref_sigma * rs.normal();
            slot.ratio_ref = ratio;
            slot.lidar_ratio = s.lidar_ratio * kv::exp(s_shape * rs.normal());
        }
        const size_t groups = (nb + group - 1) / group;
        ordered_parallel(
            groups, jobs, groups,
            [&](size_t g) {
                const size_t r0 = g * group, r1 = std::min(nb, r0 + group);
                draw_noise(noise, record, samplers, bins.top, s.bg_first, s.bg_bins, &slots[r0],
                           r1 - r0);
                return 0;
            },
            [](size_t, int) {});
        struct Done {
            bool ok = false;
            double aod = 0.0;
        };
        auto realise = [&](size_t r) {
            Slot &slot = slots[r];
            std::unique_ptr<Realisation> scratch = pool.take();
            const InversionOutputs into{&batch[0][r * m], &batch[1][r * m], &batch[2][r * m],
                                        &batch[3][r * m]};
            const Inverted inv = scratch->run(central, bins, s, slot.record, zeros, slot.ratio_ref,
                                              slot.lidar_ratio, into);
            const Done d{inv.ok, inv.aerosol_od};
            pool.give(std::move(scratch));
            return d;
        };
        ordered_parallel(nb, jobs, nb, realise, [&](size_t r, Done &d) {
            ok[k0 + r] = d.ok ? 1 : 0;
            aod[k0 + r] = d.aod;
        });

        // The batch into the statistics, bin by bin in realisation order.
        const bool pilot = k0 == 0;
        auto sum = [&](size_t chunk) {
            const size_t b0 = chunk * kChunk, b1 = std::min(m, b0 + kChunk);
            for (size_t qi = 0; qi < kQuantities; ++qi) {
                Accumulator<Cell> &a = acc[qi];
                const std::vector<double> &v = batch[qi];
                // The first batch's mean is the shift of the sums; its spread
                // sets the histogram's range.
                for (size_t b = b0; b < b1 && pilot; ++b) {
                    double sum1 = 0.0;
                    uint32_t c = 0;
                    for (size_t r = 0; r < nb; ++r)
                        if (ok[r] && std::isfinite(v[r * m + b])) {
                            sum1 += v[r * m + b];
                            ++c;
                        }
                    const double mean = c ? sum1 / c : 0.0;
                    a.shift[b] = mean;
                    if (u.exact_percentiles || c < 2)
                        continue;
                    double ss = 0.0;
                    for (size_t r = 0; r < nb; ++r)
                        if (ok[r] && std::isfinite(v[r * m + b]))
                            ss += (v[r * m + b] - mean) * (v[r * m + b] - mean);
                    const double sd = std::sqrt(ss / (c - 1));
                    a.piloted[b] = 1;
                    a.lo[b] = mean - kHistogramSigmas * sd;
                    a.scale[b] =
                        sd > 0.0 ? static_cast<double>(C) / (2.0 * kHistogramSigmas * sd) : 0.0;
                }
                // Realisation by realisation over the chunk's bins: each bin
                // still sums its realisations in order.
                for (size_t r = 0; r < nb; ++r) {
                    if (!ok[k0 + r])
                        continue;
                    const double *x = &v[r * m];
                    for (size_t b = b0; b < b1; ++b) {
                        if (!std::isfinite(x[b]))
                            continue;
                        const double d = x[b] - a.shift[b];
                        a.s1[b] += d;
                        a.s2[b] += d * d;
                        ++a.count[b];
                    }
                    if (u.exact_percentiles)
                        for (size_t b = b0; b < b1; ++b)
                            a.store[k0 * m + b * kMcBatch + r] =
                                std::isfinite(x[b]) ? static_cast<float>(x[b])
                                                    : std::numeric_limits<float>::quiet_NaN();
                }
                // The histograms bin by bin, each row fetched once a batch
                // (its centre, where most realisations fall, 8 rows ahead).
                for (size_t b = b0; b < b1 && !u.exact_percentiles; ++b) {
                    if (b + 8 < b1)
                        prefetch_for_write(&a.cells[(b + 8) * (C + 2) + C / 2]);
                    if (!a.piloted[b])
                        continue;
                    Cell *cell = &a.cells[b * (C + 2)];
                    const double lo = a.lo[b], scale = a.scale[b], shift = a.shift[b];
                    for (size_t r = 0; r < nb; ++r) {
                        const double x = v[r * m + b];
                        if (!ok[k0 + r] || !std::isfinite(x))
                            continue;
                        const double t = (x - lo) * scale;
                        if (scale == 0.0)
                            ++cell[x < shift ? 0 : x > shift ? C + 1 : 1 + C / 2];
                        else if (t < 0.0)
                            ++cell[0];
                        else if (t >= static_cast<double>(C))
                            ++cell[C + 1];
                        else
                            ++cell[1 + static_cast<size_t>(t)];
                    }
                }
            }
            return 0;
        };
        ordered_parallel(chunks, jobs, chunks, sum, [](size_t, int) {});
    }

    // The spread per bin.
    Spread *spread[kQuantities];
    const std::vector<double> *centre[kQuantities];
    for (size_t qi = 0; qi < kQuantities; ++qi) {
        const ProductInfo &q = product_info(kSpreadProducts[qi]);
        spread[qi] = &(u.*q.spread);
        centre[qi] = &(central.*q.values);
        spread[qi]->sigma.assign(n, kNan);
        spread[qi]->p16.assign(n, kNan);
        spread[qi]->p84.assign(n, kNan);
    }
    u.retrieved.assign(n, 0);
    const size_t lo_bin = static_cast<size_t>(bins.k_low);
    auto finish = [&](size_t chunk) {
        const size_t b0 = chunk * kChunk, b1 = std::min(m, b0 + kChunk);
        std::vector<double> values;
        for (size_t qi = 0; qi < kQuantities; ++qi) {
            const Accumulator<Cell> &a = acc[qi];
            for (size_t b = b0; b < b1; ++b) {
                const size_t i = lo_bin + b;
                if (qi == 0)
                    u.retrieved[i] = a.count[b];
                const double c = a.count[b];
                if (a.count[b] < 2 || std::isnan((*centre[qi])[i]))
                    continue;
                const double var = (a.s2[b] - a.s1[b] * a.s1[b] / c) / (c - 1.0);
                spread[qi]->sigma[i] = std::sqrt(std::max(var, 0.0));
                if (u.exact_percentiles) {
                    values.clear();
                    for (size_t k = 0; k < N; ++k) {
                        const float x =
                            a.store[k / kMcBatch * kMcBatch * m + b * kMcBatch + k % kMcBatch];
                        if (!std::isnan(x))
                            values.push_back(x);
                    }
                    spread[qi]->p16[i] = percentile_in_place(values, 0, 0.16);
                    spread[qi]->p84[i] =
                        percentile_in_place(values, rank_below(values.size(), 0.16) + 1, 0.84);
                    continue;
                }
                if (!a.piloted[b])
                    continue;
                const Cell *cell = &a.cells[b * (C + 2)];
                const double width = a.scale[b] > 0.0 ? 1.0 / a.scale[b] : 0.0;
                for (double p : {0.16, 0.84}) {
                    const double t = p * (c - 1.0);
                    double cum = cell[0], x = a.lo[b] + width * static_cast<double>(C);
                    if (t < cum) {
                        x = a.lo[b];
                    } else {
                        for (size_t j = 1; j <= C; ++j) {
                            if (t < cum + cell[j]) {
                                x = a.lo[b] + width * (static_cast<double>(j - 1) +
                                                       (t - cum + 0.5) / cell[j]);
                                break;
                            }
                            cum += cell[j];
                        }
                    }
                    if (width == 0.0)
                        x = a.shift[b];
                    (p < 0.5 ? spread[qi]->p16 : spread[qi]->p84)[i] = x;
                }
            }
        }
        return 0;
    };
    ordered_parallel(chunks, jobs, chunks, finish, [](size_t, int) {});

    // The aerosol optical depth, every realisation kept.
    std::vector<double> a;
    for (size_t k = 0; k < N; ++k)
        if (ok[k])
            a.push_back(aod[k]);
    u.failed = static_cast<uint32_t>(N - a.size());
    if (a.size() >= 2) {
        double mean = 0.0;
        for (double v : a)
            mean += v;
        mean /= static_cast<double>(a.size());
        double ss = 0.0;
        for (double v : a)
            ss += (v - mean) * (v - mean);
        u.aod_mean = mean;
        u.aod_sigma = std::sqrt(ss / static_cast<double>(a.size() - 1));
        std::sort(a.begin(), a.end());
        u.aod_p16 = percentile_of_sorted(a, 0.16);
        u.aod_p84 = percentile_of_sorted(a, 0.84);
    } else {
        u.aod_mean = u.aod_sigma = u.aod_p16 = u.aod_p84 = kNan;
    }

    // The lidar ratio alone.
    if (s.lidar_ratio_sigma > 0.0) {
        u.lidar_ratio_pair = true;
        u.lidar_ratio_low = s.lidar_ratio - s.lidar_ratio_sigma;
        u.lidar_ratio_high = s.lidar_ratio + s.lidar_ratio_sigma;
        Realisation one;
        std::vector<double> total(m), depth(m);
        for (int side = 0; side < 2; ++side) {
            std::vector<double> beta(n, kNan), ext(n, kNan);
            const InversionOutputs into{total.data(), m ? beta.data() + lo_bin : nullptr,
                                        m ? ext.data() + lo_bin : nullptr, depth.data()};
            const Inverted inv = one.run(central, bins, s, record, zeros, s.ratio_ref,
                                         side ? u.lidar_ratio_high : u.lidar_ratio_low, into);
            (side ? u.aod_lidar_ratio_high : u.aod_lidar_ratio_low) =
                inv.ok ? inv.aerosol_od : kNan;
            (side ? u.beta_aerosol_lidar_ratio_high : u.beta_aerosol_lidar_ratio_low) =
                std::move(beta);
            (side ? u.ext_aerosol_lidar_ratio_high : u.ext_aerosol_lidar_ratio_low) =
                std::move(ext);
        }
    }
    return u;
}

} // namespace

Uncertainty monte_carlo(const std::vector<double> &record, const Settings &s,
                        const Retrieval &central, const NoiseModel &noise, const McOptions &opt)
{
    return s.mc <= std::numeric_limits<uint16_t>::max()
               ? run_monte_carlo<uint16_t>(record, s, central, noise, opt)
               : run_monte_carlo<uint32_t>(record, s, central, noise, opt);
}

void attach_uncertainty(Retrieval &r, Uncertainty u)
{
    if (u.failed)
        r.warnings.add(WarningCode::failed_realisations,
                       std::to_string(u.failed) + " of " + std::to_string(u.realisations) +
                           " Monte-Carlo realisations had no signal left in the reference "
                           "window and were left out: the reference is too noisy for its "
                           "uncertainty to be trusted");
    // The check of bins below the molecular, again with the Monte-Carlo
    // sigma in place of the first-order one: its warning replaced where it
    // stood, or added, or dropped.
    const std::string before = below_molecular_warning(r);
    r.uncertainty = std::make_shared<const Uncertainty>(std::move(u));
    const std::string after = below_molecular_warning(r);
    const size_t at = before.empty() ? r.warnings.size() : r.warnings.find(before);
    if (at < r.warnings.size()) {
        if (after.empty())
            r.warnings.erase(at);
        else
            r.warnings.replace(at, after);
    } else if (!after.empty()) {
        r.warnings.add(WarningCode::below_molecular, after);
    }
}

} // namespace kr
