// The parameter names of the storage plug-in's actions, in parameter order,
// as the host shows them in its help. The host contract passes only a
// parameter count, so the names are the host's own knowledge of the actions
// it is the stand-in for; actions it does not know get "param1", "param2" ...
#pragma once

#include <string>
#include <vector>

namespace vvhost {

// The names of the `count` parameters of the action `name`.
std::vector<std::string> ParameterNames(const std::string& name, int count);

}  // namespace vvhost
