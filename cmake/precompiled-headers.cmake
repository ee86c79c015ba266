# Precompiled headers for the heavy third-party headers that nearly every file parses (JSON, fmt,
# GoogleTest): one header per target family, built once and reused by the targets of that family.
# Measured on 2 cores: these headers alone take 3 to 5 s to parse in every file.
option(CORVANE_PRECOMPILED_HEADERS "Precompile the heavy third-party headers" ON)

set(CORVANE_CORE_PCH_HEADERS
    <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <vector> <fmt/format.h> <nlohmann/json.hpp>)
set(CORVANE_TEST_PCH_HEADERS ${CORVANE_CORE_PCH_HEADERS} <thread> <gtest/gtest.h> <gmock/gmock.h>)

# corvane_precompile(<target> CORE|TEST): <target> builds the family's header.
# corvane_reuse_precompiled(<target> <from>): <target> uses the header <from> built.
function(corvane_precompile target family)
  if(CORVANE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${CORVANE_${family}_PCH_HEADERS})
  endif()
endfunction()

function(corvane_reuse_precompiled target from)
  if(CORVANE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
