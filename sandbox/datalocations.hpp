// The data-location side of the platform: lifecycle actions of a data
// location, model deployment, data notifications at run time, and the
// job-execution records that searches filter and purges shrink.
#pragma once

#include <string>

#include "store.hpp"

namespace sandbox::datalocations {

// The instant the job-execution periods count back from ("after 3 days"):
// the seed's present, so a search answers the same at every start.
inline constexpr const char* kNow = "2025-04-01T12:00:00Z";
// The platform version a data location is brought to by "upgrade".
inline constexpr const char* kPlatformVersion = "2025.1";

// POST /admin/job-executions/search and /data-locations/{dl}/job-executions/search.
Answer SearchExecutions(ActionCall& c);
// POST /admin/job-executions/purge.
Answer PurgeExecutions(ActionCall& c);

// Actions on /data-locations/<name>.
Answer DeleteDataLocation(ActionCall& c);
Answer SetDataLocationStatus(ActionCall& c);
Answer UpgradeDataLocation(ActionCall& c);
Answer PurgeDeploymentHistory(ActionCall& c);
Answer PurgeJobs(ActionCall& c);
// POST /dm/api/internal-datahub-manager/deployments.
Answer Deploy(ActionCall& c);

// Actions on /data-locations/{dl}/data-notifications/<name>.
Answer NotificationStatus(ActionCall& c);
Answer NotificationLogs(ActionCall& c);
Answer KillNotification(ActionCall& c);
Answer ResumeNotification(ActionCall& c);
Answer SendNotification(ActionCall& c);

// Where the run-time log of a data notification is kept (below its data
// location, so it goes with it; no route serves the path itself).
std::string NotificationLogPath(const std::string& dataLocation, const std::string& name);

}  // namespace sandbox::datalocations
