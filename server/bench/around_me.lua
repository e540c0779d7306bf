-- wrk: around-me queries of random generated players (ids 10^13 .. 10^13 + N - 1).
-- UPDATE_SHARE of the requests carry a higher score, so that the server writes it.
local players = tonumber(os.getenv("PLAYERS") or "1000000")
local share = tonumber(os.getenv("UPDATE_SHARE") or "0")
local counter = 0
math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
request = function()
  counter = counter + 1
  local id = 10000000000000 + math.random(0, players - 1)
  local world = math.random(0, 1)
  local body = "id=" .. id .. "&type=1&world=" .. world
  if math.random() < share then
    body = body .. "&score=" .. (5000000 + counter * 7 + math.random(0, 6))
  else
    body = body .. "&score=0"
  end
  return wrk.format("POST", "/mh_leaderboardSelectID.php",
    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
