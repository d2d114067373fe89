-- One request per call; every answer checked. BODY, KEY (or AUTH, a whole
-- Authorization value) and EXPECT (a text every good answer holds) come from
-- the driver; done() prints "bad N".
wrk.method = "POST"
wrk.body = os.getenv("LH_BENCH_BODY")
wrk.headers["Content-Type"] = "application/json"
local key = os.getenv("LH_BENCH_KEY")
if key and key ~= "" then wrk.headers["x-api-key"] = key end
local auth = os.getenv("LH_BENCH_AUTH")
if auth and auth ~= "" then wrk.headers["Authorization"] = auth end
local expect = os.getenv("LH_BENCH_EXPECT") or ""

local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0 end
function response(status, headers, body)
  if status ~= 200 or not string.find(body, expect, 1, true) then bad = bad + 1 end
end
function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do total = total + t:get("bad") end
  io.write(string.format("bad %d\n", total))
end
