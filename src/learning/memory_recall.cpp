#include "learning/memory_recall.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <queue>

#include "common/json.hpp"
#include "learning/memory_text.hpp"

namespace koripan::learning {

namespace {

// FTS5's bm25 constants. Its figure is rebuilt here term by term, in its own
// order of operations, so that rankings and ties come out bit for bit the same.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// Sums of rarities are compared with this much room: the same terms added in
// another order may differ in the last bits.
constexpr double kRarityRoom = 1e-9;

constexpr const char* kPassPointerType = "koripan_recall_pass";

struct Weights {
    std::vector<double> rarity;  // term_rarity of each term
    std::vector<double> idf;     // bm25's inverse document frequency of each term
    double average_length = 0;   // tokens per memory
};

Weights weights_of(std::int64_t memories, std::int64_t tokens, const std::vector<std::int64_t>& holding) {
    Weights weights;
    weights.average_length = static_cast<double>(tokens) / static_cast<double>(memories);
    for (const std::int64_t held : holding) {
        weights.rarity.push_back(term_rarity(memories, held));
        double idf = std::log((static_cast<double>(memories - held) + 0.5) / (static_cast<double>(held) + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        weights.idf.push_back(idf);
    }
    return weights;
}

bool related(const Weights& weights, const std::vector<int>& frequencies) {
    double sum = 0;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i] > 0) sum += weights.rarity[i];
    }
    return sum >= kRelatedRarity;
}

// bm25's figure with the sign turned: higher is better. It only falls as
// `length` grows, so the length of the question's own terms gives an upper bound.
double relevance(const Weights& weights, const std::vector<int>& frequencies, double length) {
    double score = 0.0;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        if (frequencies[i] == 0) continue;
        const double frequency = frequencies[i];
        score += weights.idf[i] *
                 ((frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * length / weights.average_length)));
    }
    return score;
}

struct Scored {
    double relevance;
    std::int64_t id;
};

// One reading of the index, filled in by `recall_rank` row by row. Without
// weights it only takes the index's totals.
struct Pass {
    const Weights* weights = nullptr;
    std::vector<int> term_of_phrase;  // -1: a phrase that only chooses rows
    std::size_t wanted = 0;
    bool prune = true;

    sqlite3_int64 memories = 0;
    sqlite3_int64 tokens = 0;
    std::vector<Scored> found;
    std::priority_queue<double, std::vector<double>, std::greater<>> best;  // the `wanted` best so far
    std::vector<int> frequencies;

    // A row that cannot reach this is left out.
    std::optional<double> threshold() const {
        if (!prune || best.size() < wanted) return std::nullopt;
        return best.top();
    }
};

void recall_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
                 sqlite3_value** values) {
    auto* pass = count == 1 ? static_cast<Pass*>(sqlite3_value_pointer(values[0], kPassPointerType)) : nullptr;
    if (!pass) {
        sqlite3_result_error(result, "recall_rank: no pass given", -1);
        return;
    }
    sqlite3_result_null(result);
    int rc = SQLITE_OK;
    if (!pass->weights) {
        if ((rc = api->xRowCount(fts, &pass->memories)) == SQLITE_OK) {
            rc = api->xColumnTotalSize(fts, -1, &pass->tokens);
        }
        if (rc != SQLITE_OK) sqlite3_result_error_code(result, rc);
        return;
    }
    auto& frequencies = pass->frequencies;
    std::fill(frequencies.begin(), frequencies.end(), 0);
    int instances = 0;
    if ((rc = api->xInstCount(fts, &instances)) != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    int held_tokens = 0;
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if ((rc = api->xInst(fts, i, &phrase, &column, &offset)) != SQLITE_OK) {
            sqlite3_result_error_code(result, rc);
            return;
        }
        const int term = pass->term_of_phrase[static_cast<std::size_t>(phrase)];
        if (term < 0) continue;
        ++frequencies[static_cast<std::size_t>(term)];
        ++held_tokens;
    }
    const Weights& weights = *pass->weights;
    if (!related(weights, frequencies)) return;
    // Each held term is a token of its own, so the memory is at least this long.
    if (const auto threshold = pass->threshold();
        threshold && relevance(weights, frequencies, held_tokens) < *threshold) {
        return;
    }
    int length = 0;
    if ((rc = api->xColumnSize(fts, -1, &length)) != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const double score = relevance(weights, frequencies, length);
    pass->found.push_back({score, api->xRowid(fts)});
    pass->best.push(score);
    if (pass->best.size() > pass->wanted) pass->best.pop();
}

// How many memories hold each term; 0 for one no memory holds.
Result<std::vector<std::int64_t>> holding_counts(sqlite::Connection& connection,
                                                 const std::vector<std::string>& terms) {
    std::vector<std::int64_t> holding;
    for (const auto& term : terms) {
        auto count = connection.prepare("SELECT memories FROM memory_terms WHERE term = ?1");
        if (!count) return std::move(count).take_error();
        count->bind(1, term);
        auto row = count->step();
        if (!row) return std::move(row).take_error();
        holding.push_back(*row ? count->int64(0) : 0);
    }
    return holding;
}

// Runs `pass` over the memories holding one of `choosing` (term indexes),
// reading every held term of `terms`.
Result<void> run_pass(sqlite::Connection& connection, const std::vector<std::string>& terms,
                      const std::vector<std::size_t>& choosing, const std::vector<std::size_t>& held, Pass& pass,
                      bool first_row_only) {
    std::string match;
    pass.term_of_phrase.clear();
    const auto join = [&](const std::vector<std::size_t>& indexes, bool counted) {
        std::string phrases;
        for (const std::size_t i : indexes) {
            if (!phrases.empty()) phrases += " OR ";
            phrases += quoted_phrase(terms[i]);
            pass.term_of_phrase.push_back(counted ? static_cast<int>(i) : -1);
        }
        return phrases;
    };
    if (choosing == held) {
        match = join(held, true);
    } else {
        match = "(" + join(choosing, false) + ") AND (";
        match += join(held, true) + ")";
    }
    pass.frequencies.assign(terms.size(), 0);
    auto statement = connection.prepare(std::string("SELECT recall_rank(memories_fts, ?2) FROM memories_fts "
                                                    "WHERE memories_fts MATCH ?1") +
                                        (first_row_only ? " LIMIT 1" : ""));
    if (!statement) return std::move(statement).take_error();
    statement->bind(1, match).bind_pointer(2, &pass, kPassPointerType);
    for (;;) {
        auto row = statement->step();
        if (!row) return std::move(row).take_error();
        if (!*row) return {};
    }
}

// The found memories best first; equal figures in the table's order (most
// often returned, newest, highest id). Ids the memories table lacks are
// left out and reported in `missing`.
Result<std::vector<std::int64_t>> ordered_ids(sqlite::Connection& connection, std::vector<Scored> found,
                                              std::size_t wanted, bool& missing) {
    std::sort(found.begin(), found.end(), [](const Scored& a, const Scored& b) { return a.relevance > b.relevance; });
    std::vector<std::int64_t> ids;
    missing = false;
    for (std::size_t i = 0; i < found.size() && ids.size() < wanted;) {
        std::size_t end = i;
        Json tied = Json::array();
        while (end < found.size() && found[end].relevance == found[i].relevance) tied.push_back(found[end++].id);
        auto order = connection.prepare(
            "SELECT id FROM memories WHERE id IN (SELECT value FROM json_each(?1)) "
            "ORDER BY access_count DESC, created_at DESC, id DESC");
        if (!order) return std::move(order).take_error();
        order->bind(1, tied.dump());
        std::size_t present = 0;
        for (;;) {
            auto row = order->step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
            ids.push_back(order->int64(0));
            ++present;
        }
        if (present < end - i) missing = true;
        i = end;
    }
    if (ids.size() > wanted) ids.resize(wanted);
    return ids;
}

double sum_of(const std::vector<double>& values, const std::vector<std::size_t>& indexes, double factor = 1.0) {
    return std::accumulate(indexes.begin(), indexes.end(), 0.0,
                           [&](double sum, std::size_t i) { return sum + values[i] * factor; });
}

}  // namespace

Result<void> register_recall_functions(sqlite::Connection& connection) {
    auto api = sqlite::fts5_of(connection);
    if (!api) return std::move(api).take_error();
    if ((*api)->xCreateFunction(*api, "recall_rank", nullptr, recall_rank, nullptr) != SQLITE_OK) {
        return make_error(connection.error_message(), ErrorCode::kStorage);
    }
    return {};
}

Result<std::vector<std::int64_t>> recalled_memory_ids(sqlite::Connection& connection,
                                                      const std::vector<std::string>& terms, int limit) {
    if (terms.empty() || limit <= 0) return std::vector<std::int64_t>();
    auto holding = holding_counts(connection, terms);
    if (!holding) return std::move(holding).take_error();

    std::vector<std::size_t> held;  // terms some memory holds, rarest first
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if ((*holding)[i] > 0) held.push_back(i);
    }
    if (held.empty()) return std::vector<std::int64_t>();
    std::stable_sort(held.begin(), held.end(),
                     [&](std::size_t a, std::size_t b) { return (*holding)[a] < (*holding)[b]; });

    Pass totals;
    if (auto read = run_pass(connection, terms, {held.front()}, {held.front()}, totals, true); !read) {
        return std::move(read).take_error();
    }
    const Weights weights = weights_of(totals.memories, totals.tokens, *holding);

    // The commonest terms whose rarities together stay short of relating a
    // memory: a memory holding only these is never related.
    std::vector<std::size_t> never_enough;
    double rarity = 0;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (rarity + weights.rarity[*it] + kRarityRoom >= kRelatedRarity) break;
        rarity += weights.rarity[*it];
        never_enough.push_back(*it);
    }
    std::vector<std::size_t> in_order = held;  // the question's order
    std::sort(in_order.begin(), in_order.end());
    std::vector<std::size_t> sure;  // every related memory holds one of these
    for (const std::size_t i : in_order) {
        if (std::find(never_enough.begin(), never_enough.end(), i) == never_enough.end()) sure.push_back(i);
    }
    if (sure.empty()) return std::vector<std::int64_t>();

    const auto run = [&](const std::vector<std::size_t>& choosing, bool prune) -> Result<Pass> {
        Pass pass;
        pass.weights = &weights;
        pass.wanted = static_cast<std::size_t>(limit);
        pass.prune = prune;
        if (auto read = run_pass(connection, terms, choosing, in_order, pass, false); !read) {
            return std::move(read).take_error();
        }
        return pass;
    };
    const auto finish = [&](Pass& pass, bool& missing) {
        return ordered_ids(connection, std::move(pass.found), pass.wanted, missing);
    };

    // First the memories holding a term rare enough on its own. The others
    // hold only common terms; they are left out when those terms cannot relate
    // a memory, or when even at their most frequent they would rank below
    // the best found.
    std::vector<std::size_t> rare;
    std::vector<std::size_t> common;
    for (const std::size_t i : in_order) (weights.rarity[i] >= kRelatedRarity ? rare : common).push_back(i);
    if (!rare.empty() && rare.size() < sure.size()) {
        auto pass = run(rare, true);
        if (!pass) return std::move(pass).take_error();
        const auto threshold = pass->threshold();
        if (threshold && sum_of(weights.idf, common, kK1 + 1.0) < *threshold) {
            bool missing = false;
            auto ids = finish(*pass, missing);
            if (!ids || !missing) return ids;
        }
    }
    auto pass = run(sure, true);
    if (!pass) return std::move(pass).take_error();
    bool missing = false;
    auto ids = finish(*pass, missing);
    if (!ids || !missing) return ids;
    // The index names memories the table lacks (only a damaged file does):
    // rank every related memory, as the pruning above counted on those.
    auto every = run(sure, false);
    if (!every) return std::move(every).take_error();
    return finish(*every, missing);
}

}  // namespace koripan::learning
