-- One non-streamed request per call. BODY and HEADERS come from the driver.
wrk.method = "POST"
wrk.body = os.getenv("LH_BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
local key = os.getenv("LH_BENCH_KEY")
if key and key ~= "" then wrk.headers["x-api-key"] = key end
