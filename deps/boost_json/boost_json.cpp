// The one place that compiles Boost.JSON's sources.
#include <boost/json/src.hpp>
