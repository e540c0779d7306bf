-- wrk: sign-ins to one valid account (ACCOUNT / PASSWORD), each from an address of its own in
-- X-Forwarded-For, as a flood from many machines reaches a server behind a proxy.
local account = os.getenv("ACCOUNT") or "flood"
local password = os.getenv("PASSWORD") or "0123456789abcdef0123456789abcdef"
math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
request = function()
  local address = "10." .. math.random(0, 255) .. "." .. math.random(0, 255) .. "." .. math.random(1, 254)
  return wrk.format("POST", "/loginUser.php",
    {["Content-Type"] = "application/x-www-form-urlencoded", ["X-Forwarded-For"] = address},
    "&player1=" .. account .. "&pwd=" .. password)
end
