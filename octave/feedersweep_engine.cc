// The study functions' compiled engine for Octave, feedersweep_engine.oct: a
// host adaptor over the study core (study/), which makes a plan's cases and
// solves and reduces a study's chunks. It describes Octave's values to the
// core, views arrays in place, creates the outputs and hands them over; the
// m-code checks every value before it gets here, and evaluates the handles
// (profiles, sizes, loads, starts) itself, so that their failures keep the
// study functions' identifiers. Not a function for users: its calls are
//   loads    = feedersweep_engine('loads', plan, first, count, values, threads)
//   u        = feedersweep_engine('uniforms', plan, kind, first, count)
//   drawn    = feedersweep_engine('draws', plan, first, count, values)
//   cases    = feedersweep_engine('block', plan)
//   figures  = feedersweep_engine('chunk', Z, loads, V0, first, count, options)
// where plan is feedersweep_cases's, values the handles' results for the
// cases ({base profile, {sizes, profile} per kind}, [] where there is no
// handle) and loads a plan that needs no handle or a 35 x count array.
//
// No C++ exception leaves the function but Octave's own error, raised once
// every object of the call is gone.
#include <octave/oct.h>
#include <octave/ov-cx-mat.h>
#include <octave/ov-struct.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "chunk.h"
#include "rules.h"
#include "workers.h"

namespace {

// The engine has its own pool of workers (its own copy of the solver's
// threads layer): ended when Octave unloads the oct-file (clear
// feedersweep_engine, or Octave's exit), by this static object's
// destructor, before its code is unmapped.
struct WorkersEndedOnUnload {
    ~WorkersEndedOnUnload() { endWorkers(); }
};
const WorkersEndedOnUnload workersEndedOnUnload;

constexpr const char* functionName = "feedersweep_engine";

struct Refusal {
    std::string identifier, message;
};

[[noreturn]] void refuse(const std::string& message) {
    throw Refusal{"feedersweep:engine:input", message};
}

// An array's parts where they are: stride 2 for a complex array.
InputParts partsOf(const octave_value& value, NDArray& realHolder, ComplexNDArray& complexHolder) {
    if (value.iscomplex()) {
        complexHolder = value.complex_array_value();
        const double* first = reinterpret_cast<const double*>(complexHolder.data());
        return {first, first + 1, 2};
    }
    realHolder = value.array_value();
    return {realHolder.data(), nullptr, 1};
}

// A plan as feedersweep_cases keeps it, described to the core; the arrays
// it points into are held here.
class PlanView {
public:
    explicit PlanView(const octave_value& value) {
        if (!value.isstruct() || value.numel() != 1) refuse("the plan must be a struct");
        const octave_scalar_map fields = value.scalar_map_value();
        const octave_value base = fields.getfield("base");
        if (!base.is_double_type() || base.numel() != nodeCount) refuse("the plan's base must hold 35 loads");
        baseReal_ = base.array_value(true).as_column();
        plan.baseReal = baseReal_.data();
        if (base.iscomplex()) {
            baseImag_ = imag(base.complex_array_value()).as_column();
            plan.baseImag = baseImag_.data();
        }
        plan.profile = profileOf(fields.getfield("Profile"), nodeCount, profile_);
        plan.cycle = fields.getfield("Cycle").bool_value();
        const NDArray spread = fields.getfield("Spread").array_value();
        if (spread.numel() == 2) {
            plan.spread = true;
            plan.spreadLow = spread(0);
            plan.spreadHigh = spread(1);
        }
        plan.seed = static_cast<std::uint32_t>(fields.getfield("Seed").double_value());
        const octave_map kinds = fields.getfield("Add").map_value();
        const octave_idx_type count = kinds.numel();
        if (count > static_cast<octave_idx_type>(study::maxKinds)) refuse("too many kinds of unit");
        nodes_.resize(count);
        unitProfiles_.resize(count);
        for (octave_idx_type k = 0; k < count; ++k) {
            study::UnitKind kind;
            kind.sign = kinds.contents("sign")(k).double_value();
            nodes_[k] = kinds.contents("Nodes")(k).array_value();
            kind.nodes = nodes_[k].data();
            kind.nodeCount = static_cast<std::size_t>(nodes_[k].numel());
            for (std::size_t n = 0; n < kind.nodeCount; ++n)
                if (!(kind.nodes[n] >= 1 && kind.nodes[n] <= nodeCount - 1)) refuse("a unit's node is not 1 to 34");
            kind.powerFactor = kinds.contents("PowerFactor")(k).double_value();
            // A number of units, or [fewest most] drawn per case.
            const NDArray units = kinds.contents("Units")(k).array_value();
            if (units.numel() != 1 && units.numel() != 2) refuse("a kind's units must be a count or [low high]");
            const double fewest = units(0), most = units(units.numel() - 1);
            if (!(fewest >= 0 && fewest <= most && most <= study::maxUnits)) refuse("a kind's units are not 0 to 65536");
            kind.units = static_cast<std::uint32_t>(most);
            kind.drawnCount = units.numel() == 2;
            kind.fewestUnits = static_cast<std::uint32_t>(fewest);
            if (kind.units > 0 && kind.nodeCount == 0) refuse("a kind has no nodes");
            const octave_value size = kinds.contents("Size")(k);
            kind.sizeFromHost = size.is_function_handle();
            if (!kind.sizeFromHost) {
                const NDArray range = size.array_value();
                if (range.numel() != 2) refuse("a kind's size must be [low high] or a handle");
                kind.sizeLow = range(0);
                kind.sizeHigh = range(1);
            }
            kind.profile = profileOf(kinds.contents("Profile")(k), 1, unitProfiles_[k]);
            plan.kinds.push_back(kind);
        }
    }

    study::Plan plan;

private:
    static study::Profile profileOf(const octave_value& value, std::size_t rows, NDArray& holder) {
        study::Profile profile;
        if (value.is_function_handle()) {
            profile.source = study::Profile::Source::host;
            profile.rows = rows;
        } else if (!value.isempty()) {
            holder = value.array_value();
            if (holder.ndims() != 2 || (holder.rows() != 1 && static_cast<std::size_t>(holder.rows()) != rows))
                refuse("a profile has the wrong rows");
            profile.source = study::Profile::Source::array;
            profile.values = holder.data();
            profile.rows = static_cast<std::size_t>(holder.rows());
            profile.columns = static_cast<std::size_t>(holder.columns());
        }
        return profile;
    }

    NDArray baseReal_, baseImag_, profile_;
    std::vector<NDArray> nodes_, unitProfiles_;
};

// The handles' results for a range of cases, as the m-code computed them,
// handed to the core when it asks: {base profile, {sizes, profile} per
// kind}. A size block the core asks for is the whole range's here (the
// m-code calls the engine a block at a time for a plan with size handles).
struct HostValues {
    std::vector<NDArray> profiles;  // 0: the base loads'; k: kind k's
    std::vector<NDArray> kindSizes;  // k - 1: kind k's

    HostValues(const octave_value& value, const study::Plan& plan) : profiles(plan.kinds.size() + 1),
                                                                     kindSizes(plan.kinds.size()) {
        if (value.isempty()) return;
        const Cell cells = value.cell_value();
        if (cells.numel() != static_cast<octave_idx_type>(plan.kinds.size() + 1)) refuse("values must hold one per kind");
        profiles[0] = cells(0).array_value();
        for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
            const Cell kind = cells(k + 1).cell_value();
            if (kind.numel() != 2) refuse("a kind's values must be {sizes, profile}");
            kindSizes[k] = kind(0).array_value();
            profiles[k + 1] = kind(1).array_value();
        }
    }

    static bool profile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                        std::size_t* rows, study::Failure& failure) {
        const NDArray& values = static_cast<HostValues*>(state)->profiles[kind];
        if (values.columns() != static_cast<octave_idx_type>(count)) return missing(failure);
        *rows = static_cast<std::size_t>(values.rows());
        std::memcpy(out, values.data(), sizeof(double) * *rows * count);
        return true;
    }

    static bool sizes(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                      study::Failure& failure) {
        const NDArray& values = static_cast<HostValues*>(state)->kindSizes[kind - 1];
        if (values.numel() != static_cast<octave_idx_type>(count)) return missing(failure);
        std::memcpy(out, values.data(), sizeof(double) * count);
        return true;
    }

    static bool missing(study::Failure& failure) {
        failure.identifier = "feedersweep:engine:input";
        std::snprintf(failure.message, sizeof failure.message, "a handle's values are missing for the cases asked");
        return false;
    }
};

std::uint64_t caseNumber(const octave_value& value) {
    const double number = value.double_value();
    if (!(number >= 1 && number <= static_cast<double>(study::lastCase))) refuse("a case number is out of range");
    return static_cast<std::uint64_t>(number);
}

std::size_t countOf(const octave_value& value, std::uint64_t first) {
    const double number = value.double_value();
    if (!(number >= 0 && first - 1 + number <= static_cast<double>(study::lastCase))) refuse("a count is out of range");
    return static_cast<std::size_t>(number);
}

// A complex output of rows x columns whose parts the core writes in place.
struct ComplexOutput {
    ComplexNDArray array;
    Parts parts;
    ComplexOutput(std::size_t rows, std::size_t columns)
        : array(dim_vector(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(columns))) {
        double* first = reinterpret_cast<double*>(array.fortran_vec());
        parts = {first, first + 1, 2};
    }
};

void check(bool fine, const study::Failure& failure) {
    if (!fine) throw Refusal{failure.identifier, failure.message};
}

octave_value loads(const octave_value_list& args) {
    if (args.length() != 6) refuse("loads takes a plan, first, count, values and threads");
    const PlanView view(args(1));
    const std::uint64_t first = caseNumber(args(2));
    const std::size_t count = countOf(args(3), first);
    HostValues values(args(4), view.plan);
    const double threads = args(5).double_value();
    if (!(threads >= 0)) refuse("threads must be 0 or more");
    study::PlanHandles handles{HostValues::profile, HostValues::sizes, &values};
    study::Failure failure;
    check(study::checkRange(view.plan, static_cast<double>(first), static_cast<double>(count), failure), failure);
    // Octave makes a complex array whose imaginary parts are all zero a
    // real one, as it did the m-code's.
    NDArray real;
    std::unique_ptr<ComplexOutput> complexLoads;
    Parts parts;
    if (view.plan.complexLoads()) {
        complexLoads.reset(new ComplexOutput(nodeCount, count));
        parts = complexLoads->parts;
    } else {
        real = NDArray(dim_vector(nodeCount, static_cast<octave_idx_type>(count)));
        parts = {real.fortran_vec(), nullptr, 1};
    }
    if (view.plan.hasHostValues()) {
        check(study::makeLoads(view.plan, first, count, parts, &handles, failure), failure);
    } else {
        check(study::makeLoadsOnThreads(view.plan, first, count, parts, static_cast<std::size_t>(threads), failure),
              failure);
    }
    if (complexLoads) return complexLoads->array;
    return real;
}

octave_value uniforms(const octave_value_list& args) {
    if (args.length() != 5) refuse("uniforms takes a plan, a kind, first and count");
    const PlanView view(args(1));
    const double kind = args(2).double_value();
    if (!(kind >= 1 && kind <= static_cast<double>(view.plan.kinds.size()))) refuse("no such kind");
    const std::uint64_t first = caseNumber(args(3));
    const std::size_t count = countOf(args(4), first);
    const std::size_t k = static_cast<std::size_t>(kind) - 1;
    const std::size_t units = view.plan.kinds[k].units;
    NDArray u(dim_vector(static_cast<octave_idx_type>(units), static_cast<octave_idx_type>(count)));
    study::unitUniforms(view.plan, k, first, count, u.fortran_vec());
    return u;
}

octave_value draws(const octave_value_list& args) {
    if (args.length() != 5) refuse("draws takes a plan, first, count and values");
    const PlanView view(args(1));
    const std::uint64_t first = caseNumber(args(2));
    const std::size_t count = countOf(args(3), first);
    HostValues values(args(4), view.plan);
    study::PlanHandles handles{HostValues::profile, HostValues::sizes, &values};
    study::Failure failure;
    check(study::checkRange(view.plan, static_cast<double>(first), static_cast<double>(count), failure), failure);
    const std::size_t kinds = view.plan.kinds.size();
    Cell drawn(1, static_cast<octave_idx_type>(kinds + 1));
    for (std::size_t k = 0; k < kinds; ++k) {
        const dim_vector shape(static_cast<octave_idx_type>(view.plan.kinds[k].units), static_cast<octave_idx_type>(count));
        NDArray node(shape), size(shape);
        ComplexOutput power(view.plan.kinds[k].units, count);
        check(study::drawUnits(view.plan, k, first, count, node.fortran_vec(), size.fortran_vec(), power.parts,
                               &handles, failure),
              failure);
        boolNDArray present(shape);
        NDArray installed(dim_vector(1, static_cast<octave_idx_type>(count)));
        study::presentUnits(view.plan, k, first, count, size.data(), present.fortran_vec(), installed.fortran_vec());
        Cell kind(1, 5);
        kind(0) = node;
        kind(1) = size;
        // Complex however small its imaginary parts, as complex() made it.
        kind(2) = octave_value(new octave_complex_matrix(power.array));
        kind(3) = present;
        kind(4) = installed;
        drawn(static_cast<octave_idx_type>(k)) = kind;
    }
    if (view.plan.spread) {
        NDArray factors(dim_vector(nodeCount, static_cast<octave_idx_type>(count)));
        study::spreadFactors(view.plan, first, count, factors.fortran_vec());
        drawn(static_cast<octave_idx_type>(kinds)) = factors;
    } else {
        drawn(static_cast<octave_idx_type>(kinds)) = Matrix();
    }
    return drawn;
}

// How many cases the m-code hands its handles at a time: all of them, or
// few enough that a size handle gets at most study::sizeBlock uniforms.
octave_value block(const octave_value_list& args) {
    if (args.length() != 2) refuse("block takes a plan");
    const PlanView view(args(1));
    return static_cast<double>(study::hostBlock(view.plan));
}

octave_value chunk(const octave_value_list& args) {
    if (args.length() != 7) refuse("chunk takes Z, loads, V0, first, count and options");
    study::ChunkRequest request;
    NDArray realHolders[3];
    ComplexNDArray complexHolders[3];
    if (!args(1).is_double_type() || args(1).numel() < branchCount) refuse("Z must hold 34 impedances");
    request.impedance = partsOf(args(1), realHolders[0], complexHolders[0]);
    request.first = caseNumber(args(4));
    request.count = countOf(args(5), request.first);
    const octave_idx_type columns = static_cast<octave_idx_type>(request.count);
    std::unique_ptr<PlanView> plan;
    if (args(2).isstruct()) {
        plan.reset(new PlanView(args(2)));
        if (plan->plan.hasHostValues()) refuse("a plan with handles is made by 'loads' first");
        study::Failure failure;
        check(study::checkRange(plan->plan, static_cast<double>(request.first), static_cast<double>(request.count),
                                failure),
              failure);
        request.plan = &plan->plan;
    } else {
        if (!args(2).is_double_type() || args(2).rows() != nodeCount || args(2).columns() != columns)
            refuse("loads must be a plan or 35 x count");
        request.loads = partsOf(args(2), realHolders[1], complexHolders[1]);
    }
    if (!args(3).is_double_type() || args(3).rows() != nodeCount ||
        (args(3).columns() != 1 && args(3).columns() != columns))
        refuse("V0 must be 35 x 1 or 35 x count");
    request.sharedStart = args(3).columns() == 1 && columns != 1;
    request.start = partsOf(args(3), realHolders[2], complexHolders[2]);
    const octave_scalar_map options = args(6).scalar_map_value();
    request.threads = static_cast<std::size_t>(options.getfield("threads").double_value());
    request.baseVoltage = options.getfield("baseVoltage").isempty() ? 0 : options.getfield("baseVoltage").double_value();
    const NDArray band = options.getfield("band").array_value();
    if (band.numel() != 2) refuse("the band must be [low high]");
    request.bandLow = band(0);
    request.bandHigh = band(1);
    const std::string keep = options.getfield("outputs").string_value();

    const dim_vector row(1, columns);
    boolNDArray settled(row);
    NDArray passes(row), change(row), minVoltage(row), minVoltageNode(row), maxVoltage(row), maxVoltageNode(row);
    ComplexOutput sourcePower(1, request.count), losses(1, request.count);
    std::unique_ptr<ComplexOutput> S, V, I;
    if (keep.find('S') != std::string::npos) S.reset(new ComplexOutput(nodeCount, request.count));
    if (keep.find('V') != std::string::npos) V.reset(new ComplexOutput(nodeCount, request.count));
    if (keep.find('I') != std::string::npos) I.reset(new ComplexOutput(branchCount, request.count));
    if (S) request.keptS = S->parts;
    if (V) request.keptV = V->parts;
    if (I) request.keptI = I->parts;
    study::CaseFigures figures;
    figures.passes = passes.fortran_vec();
    figures.change = change.fortran_vec();
    figures.settled = settled.fortran_vec();
    figures.minVoltage = minVoltage.fortran_vec();
    figures.minVoltageNode = minVoltageNode.fortran_vec();
    figures.maxVoltage = maxVoltage.fortran_vec();
    figures.maxVoltageNode = maxVoltageNode.fortran_vec();
    figures.sourcePower = sourcePower.parts;
    figures.losses = losses.parts;
    study::NodeFigures nodes;
    study::Failure failure;
    check(study::solveChunk(request, figures, nodes, failure), failure);

    octave_scalar_map result;
    result.assign("passes", passes);
    result.assign("change", change);
    result.assign("settled", settled);
    result.assign("minVoltage", minVoltage);
    result.assign("minVoltageNode", minVoltageNode);
    result.assign("maxVoltage", maxVoltage);
    result.assign("maxVoltageNode", maxVoltageNode);
    result.assign("sourcePower", sourcePower.array);
    result.assign("losses", losses.array);
    const auto column = [](const double* values) {
        ColumnVector out(nodeCount);
        std::memcpy(out.fortran_vec(), values, sizeof(double) * nodeCount);
        return out;
    };
    result.assign("nodeMinVoltage", column(nodes.minVoltage));
    result.assign("nodeMaxVoltage", column(nodes.maxVoltage));
    result.assign("nodeBelow", column(nodes.below));
    result.assign("nodeAbove", column(nodes.above));
    if (S) result.assign("S", S->array);
    if (V) result.assign("V", V->array);
    if (I) result.assign("I", I->array);
    return result;
}

octave_value_list engine(const octave_value_list& args, int) {
    Refusal refusal;
    {
        try {
            if (!call::processorRunsThisBuild()) throw Refusal{"feedersweep:cpu", call::processorRefusal};
            if (args.length() < 1 || !args(0).is_string()) refuse("the first input must name what to do");
            const std::string what = args(0).string_value();
            if (what == "loads") return loads(args);
            if (what == "uniforms") return uniforms(args);
            if (what == "draws") return draws(args);
            if (what == "chunk") return chunk(args);
            if (what == "block") return block(args);
            refuse("no such request: " + what);
        } catch (const Refusal& caught) {
            refusal = caught;
        } catch (const std::bad_alloc&) {
            refusal = {"feedersweep:study:memory", "The chunk does not fit in memory; give a smaller 'ChunkSize'."};
        } catch (const octave::execution_exception& caught) {
            refusal = {"feedersweep:engine:input", caught.message()};
        }
    }
    error_with_id(refusal.identifier.c_str(), "%s", refusal.message.c_str());
}

}  // namespace

DEFUN_DLD(feedersweep_engine, args, nargout, "The study functions' compiled engine; not for direct use.") {
    return engine(args, nargout);
}
