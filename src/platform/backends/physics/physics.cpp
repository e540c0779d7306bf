#include "platform/backends/physics/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include <box2d/box2d.h>

namespace mh
{

namespace
{

constexpr float kPi = 3.14159265358979f;
constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;

/// Where a body sits on the canvas: its centre (canvas units) and angle (radians, clockwise on screen).
struct Pose
{
    Point position;
    float angle = 0;
};

Point boundsCentre(const DisplayObject& object)
{
    Bounds b = object.localBounds();
    if (b.empty())
        return {0, 0};
    return {(b.xMin + b.xMax) / 2, (b.yMin + b.yMax) / 2};
}

float length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

/// The canvas pose of an object: the centre of its content and the direction of its x axis.
Pose objectPose(const DisplayObject& object)
{
    Affine m = object.worldTransform();
    return {m.apply(boundsCentre(object)), std::atan2(m.b, m.a)};
}

/// Puts the object where the pose says: its rotation follows the pose's angle, and its position is
/// chosen so that the centre of its content lands on the pose's position.
void placeObject(DisplayObject& object, const Pose& pose)
{
    Affine parentWorld;
    if (object.parent())
        parentWorld = object.parent()->worldTransform();
    Affine toParent = parentWorld.inverse();

    // The world direction of the body's x axis seen from the parent gives the local rotation.
    float dx = std::cos(pose.angle), dy = std::sin(pose.angle);
    float lx = toParent.a * dx + toParent.c * dy, ly = toParent.b * dx + toParent.d * dy;
    if (lx != 0 || ly != 0)
    {
        float wanted = std::atan2(ly, lx) * 180 / kPi;
        // Keep the rotation continuous, so that an object turned past a full turn stays there.
        object.rotation += std::remainder(wanted - object.rotation, 360.0f);
    }

    Point target = toParent.apply(pose.position);
    Point centre = object.localTransform().apply(boundsCentre(object));
    object.x += target.x - centre.x;
    object.y += target.y - centre.y;
}

} // namespace

struct Physics::Impl
{
    /// One body and the object it belongs to.
    struct Record
    {
        DisplayObject* object = nullptr;
        WeakRef<DisplayObject> ref;
        b2Body* body = nullptr;
        bool bodyDrives = false;
    };

    /// Collects contacts during the step; nothing else may happen inside Box2D's callbacks.
    class Collector : public b2ContactListener
    {
    public:
        explicit Collector(Impl& impl)
            : impl_(impl)
        {
        }
        void BeginContact(b2Contact* contact) override { impl_.queue(ContactEvent::Phase::Began, contact); }
        void EndContact(b2Contact* contact) override { impl_.queue(ContactEvent::Phase::Ended, contact); }

    private:
        Impl& impl_;
    };

    struct Listener
    {
        int id = 0;
        ContactListener fn;
        bool removed = false;
    };

    explicit Impl(Physics& owner, float pixelsPerMetre)
        : owner(owner)
        , scale(pixelsPerMetre > 0 ? pixelsPerMetre : 50)
        , collector(*this)
    {
        makeWorld();
    }

    void makeWorld()
    {
        world.emplace(b2Vec2(0, 0));
        world->SetContactListener(&collector);
    }

    ~Impl()
    {
        world->SetContactListener(nullptr);
        for (auto& [id, record] : records)
        {
            record.object->physics = nullptr;
            record.object->bodyId = 0;
        }
    }

    Record* find(const DisplayObject& object)
    {
        if (object.physics != &owner || object.bodyId == 0)
            return nullptr;
        auto it = records.find(object.bodyId);
        return it == records.end() ? nullptr : &it->second;
    }

    void queue(ContactEvent::Phase phase, b2Contact* contact)
    {
        auto idA = static_cast<uint32_t>(contact->GetFixtureA()->GetBody()->GetUserData().pointer);
        auto idB = static_cast<uint32_t>(contact->GetFixtureB()->GetBody()->GetUserData().pointer);
        auto a = records.find(idA), b = records.find(idB);
        if (a == records.end() || b == records.end())
            return;
        pending.push_back({phase, a->second.ref, b->second.ref});
    }

    b2Vec2 toWorld(Point p) const { return {p.x / scale, p.y / scale}; }
    Point toCanvas(b2Vec2 v) const { return {v.x * scale, v.y * scale}; }

    void moveBody(Record& record, const Pose& pose)
    {
        record.body->SetTransform(toWorld(pose.position), pose.angle);
        record.body->SetLinearVelocity(b2Vec2(0, 0));
        record.body->SetAngularVelocity(0);
        record.body->SetAwake(true);
    }

    /// Builds the fixture of an object's body from the object's size on the canvas, or the given sizes.
    void addFixture(b2Body* body, const DisplayObject& object, const BodySpec& setup)
    {
        Affine m = object.worldTransform();
        float sx = length(m.a, m.b), sy = length(m.c, m.d);
        float minHalf = b2_linearSlop;

        b2CircleShape circle;
        b2PolygonShape box;
        b2FixtureDef def;
        def.density = 1;
        def.isSensor = setup.isSensor;
        def.filter.categoryBits = setup.categoryBits;
        def.filter.maskBits = setup.maskBits;

        if (setup.shape == BodySpec::Shape::Circle)
        {
            float radius = setup.radius;
            if (radius <= 0)
                radius = std::min(object.width() * sx, object.height() * sy) / 2;
            circle.m_radius = std::max(radius / scale, minHalf);
            def.shape = &circle;
        }
        else if (object.type() == ObjectType::Line && setup.width <= 0 && setup.height <= 0)
        {
            // A line's box lies along the line and is as thick as its stroke.
            const auto& line = static_cast<const Line&>(object);
            float ux = line.to.x - line.from.x, uy = line.to.y - line.from.y;
            float wx = m.a * ux + m.c * uy, wy = m.b * ux + m.d * uy;
            float worldLength = length(wx, wy);
            float localLength = length(ux, uy);
            float across = sy;
            if (localLength > 0 && worldLength > 0)
                across = std::fabs(m.a * m.d - m.b * m.c) * localLength / worldLength;
            float angle = worldLength > 0 ? std::atan2(wy, wx) - std::atan2(m.b, m.a) : 0;
            box.SetAsBox(std::max(worldLength / 2 / scale, minHalf),
                         std::max(line.strokeWidth * across / 2 / scale, minHalf), b2Vec2(0, 0), angle);
            def.shape = &box;
        }
        else
        {
            float w = setup.width > 0 ? setup.width : object.width() * sx;
            float h = setup.height > 0 ? setup.height : object.height() * sy;
            box.SetAsBox(std::max(w / 2 / scale, minHalf), std::max(h / 2 / scale, minHalf));
            def.shape = &box;
        }
        body->CreateFixture(&def);
    }

    void destroy(uint32_t id)
    {
        auto it = records.find(id);
        if (it == records.end())
            return;
        // Box2D reports the end of the body's contacts while destroying it; the record must still
        // be there so that those events name the object.
        world->DestroyBody(it->second.body);
        records.erase(it);
    }

    void deliver(const std::vector<ContactEvent>& events)
    {
        // Listeners added while delivering hear from the next step on.
        auto snapshot = listeners;
        for (const auto& event : events)
        {
            for (const auto& listener : snapshot)
            {
                if (listener->removed)
                    continue;
                if (!event.object1 || !event.object2)
                    break;
                listener->fn(event);
            }
        }
    }

    Physics& owner;
    float scale;
    std::optional<b2World> world;
    Collector collector;
    // By id, the order they were made: each step moves the bodies in this order, and Box2D pairs new
    // contacts (and so solves them) in the order bodies moved, so it must not depend on the standard
    // library's hashing.
    std::map<uint32_t, Record> records;
    uint32_t nextId = 1;
    std::vector<ContactEvent> pending;
    std::vector<std::shared_ptr<Listener>> listeners;
    int nextListenerId = 1;
};

Physics::Physics(float pixelsPerMetre)
    : impl_(std::make_unique<Impl>(*this, pixelsPerMetre))
{
}

Physics::~Physics() = default;

void Physics::addBody(DisplayObject& object, const BodySpec& setup)
{
    // Only a physics world attaches bodies, so the object's world is one.
    if (object.physics && object.physics != this)
        static_cast<Physics*>(object.physics)->removeBody(object);
    removeBody(object);

    uint32_t id = impl_->nextId++;
    Pose pose = objectPose(object);
    b2BodyDef def;
    def.type = b2_dynamicBody;
    // Sleeping bodies stop updating their contacts, and moving a body does not wake it.
    def.allowSleep = false;
    def.position = impl_->toWorld(pose.position);
    def.angle = pose.angle;
    def.userData.pointer = id;
    b2Body* body = impl_->world->CreateBody(&def);
    impl_->addFixture(body, object, setup);

    auto& record = impl_->records[id];
    record.object = &object;
    record.ref = object.weak();
    record.body = body;
    object.physics = this;
    object.bodyId = id;
}

void Physics::removeBody(DisplayObject& object)
{
    if (!impl_->find(object))
        return;
    impl_->destroy(object.bodyId);
    object.physics = nullptr;
    object.bodyId = 0;
}

void Physics::setSensor(DisplayObject& object, bool isSensor)
{
    if (auto* record = impl_->find(object))
        for (b2Fixture* f = record->body->GetFixtureList(); f; f = f->GetNext())
            f->SetSensor(isSensor);
}

void Physics::applyForce(DisplayObject& object, float fx, float fy, float px, float py)
{
    auto* record = impl_->find(object);
    if (!record)
        return;
    if (!record->bodyDrives)
    {
        // Start from where the object is now, at rest.
        impl_->moveBody(*record, objectPose(object));
        record->bodyDrives = true;
    }
    record->body->ApplyForce(b2Vec2(fx / impl_->scale, fy / impl_->scale), impl_->toWorld({px, py}), true);
}

bool Physics::hasBody(const DisplayObject& object) const
{
    return impl_->find(object) != nullptr;
}

size_t Physics::bodyCount() const
{
    return impl_->records.size();
}

bool Physics::startAfresh()
{
    if (!impl_->records.empty())
        return false;
    impl_->world.reset();
    impl_->makeWorld();
    impl_->pending.clear();
    impl_->nextId = 1;
    return true;
}

uint32_t Physics::stateHash() const
{
    uint32_t h = 2166136261u; // FNV-1a
    auto mix = [&h](float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        for (int i = 0; i < 4; ++i)
            h = (h ^ ((u >> (8 * i)) & 0xFF)) * 16777619u;
    };
    for (const auto& [id, r] : impl_->records)
    {
        const b2Vec2 p = r.body->GetPosition(), v = r.body->GetLinearVelocity();
        for (float f : {p.x, p.y, r.body->GetAngle(), v.x, v.y, r.body->GetAngularVelocity(), r.object->x,
                        r.object->y, r.object->rotation})
            mix(f);
    }
    return h;
}

void Physics::step(float seconds)
{
    // Object-driven bodies start each step where their objects are, at rest, so that whatever the
    // solver did to them in the last step is undone.
    for (auto& [id, record] : impl_->records)
        if (!record.bodyDrives)
            impl_->moveBody(record, objectPose(*record.object));

    impl_->world->Step(std::max(seconds, 0.0f), kVelocityIterations, kPositionIterations);

    for (auto& [id, record] : impl_->records)
        if (record.bodyDrives)
            placeObject(*record.object,
                        {impl_->toCanvas(record.body->GetPosition()), record.body->GetAngle()});

    std::vector<ContactEvent> events;
    events.swap(impl_->pending);
    impl_->deliver(events);
}

int Physics::addListener(ContactListener listener)
{
    auto entry = std::make_shared<Impl::Listener>();
    entry->id = impl_->nextListenerId++;
    entry->fn = std::move(listener);
    impl_->listeners.push_back(entry);
    return entry->id;
}

void Physics::removeListener(int id)
{
    auto& list = impl_->listeners;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if ((*it)->id == id)
        {
            (*it)->removed = true;
            list.erase(it);
            return;
        }
    }
}

void Physics::objectDestroyed(DisplayObject& object)
{
    if (!impl_->find(object))
        return;
    impl_->destroy(object.bodyId);
    object.physics = nullptr;
    object.bodyId = 0;
}

} // namespace mh
