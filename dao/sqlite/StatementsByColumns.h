#pragma once
// The prepared writes of one table, one per set of columns they write. The
// rows of an import mostly write the same set one after another, so the
// last one asked for is found without a search; a table seldom needs many,
// and the cache starts afresh should one need more than a few dozen.
#include "Connection.h"

#include <map>
#include <string>
#include <vector>

namespace store::sqlite {

class StatementsByColumns {
public:
    // The statement for `written`, prepared from make(written) the first
    // time.
    template <class MakeSql>
    Statement& Get(Connection& conn, const std::vector<bool>& written, MakeSql make) {
        if (m_last && m_lastColumns == written)
            return *m_last;
        if (m_statements.size() >= kMost && !m_statements.count(written)) {
            // The last one goes too: should the next prepare fail, it must
            // not be handed out again.
            m_statements.clear();
            m_last = nullptr;
        }
        Statement& stmt = m_statements[written];
        if (!stmt)
            stmt = conn.Prepare(make(written));
        m_last = &stmt;
        m_lastColumns = written;
        return stmt;
    }

private:
    static constexpr std::size_t kMost = 64;
    std::map<std::vector<bool>, Statement> m_statements;
    Statement* m_last = nullptr; // a node of m_statements, which stay put
    std::vector<bool> m_lastColumns;
};

} // namespace store::sqlite
