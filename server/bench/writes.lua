-- wrk: best-score raises only (every request carries a higher score than any before), for the writes'
-- own latency beside a read-only load.
local players = tonumber(os.getenv("PLAYERS") or "1000000")
local counter = 0
local base = 6000000 + math.random(0, 999) * 1000
math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
request = function()
  counter = counter + 1
  local id = 10000000000000 + math.random(0, players - 1)
  return wrk.format("POST", "/mh_leaderboardSelectID.php",
    {["Content-Type"] = "application/x-www-form-urlencoded"},
    "id=" .. id .. "&type=1&world=" .. math.random(0, 1) .. "&score=" .. (base + counter * 11 + math.random(0, 10)))
end
