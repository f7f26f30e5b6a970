#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Finishes, or undoes, the commit of an earlier run that was killed or cut
// off in the middle, and removes what such runs left staged, before this run
// looks at anything: in destination_directory and under it, in each of
// `other_places`, and beside the files that the roles' configuration files
// lead to where they are links. Says so when there was such a commit. A
// journal larger than one of `payload_folders`' installations can write is
// not read. Throws Failure for a journal that does not prove itself, or a
// commit that can go neither way.
void finish_earlier_runs(const std::vector<std::string>& other_places,
                         std::initializer_list<std::string_view> payload_folders);
